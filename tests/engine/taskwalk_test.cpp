// Service K's walk: main task list, cyclic tasks and their periods, programs, elements and the
// per-cycle call limit.
#include "controlprogram.h"
#include "logcapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace station;
using ::testing::ElementsAre;

namespace {

const QString kLimitMessage = QStringLiteral("CalcFunNo > MAXCalcFuntionCount");

class TaskWalk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine().loadPlugin(kProbe, QStringLiteral(TEST_PROGRAM_DIR))); }
    EngineCore &engine() { return bench.engine(); }
    std::vector<unsigned> ranAfterCycle(std::uint16_t dt)
    {
        clearProbeTrace(engine());
        prog.cycle(dt);
        return probeOrder(engine());
    }

    BlockBench bench;
    ControlProgram prog{bench.engine()};
};

} // namespace

TEST_F(TaskWalk, RunsTasksProgramsAndElementsInListOrder)
{
    for (unsigned e : {3u, 5u, 7u, 8u, 9u})
        probeElement(bench, e);
    prog.program(1, {5, 3}).program(2, {7}).program(3, {8}).program(4, {9});
    prog.task(1, {1, 2}).task(2, {3}).task(3, {1}).task(4, {4});
    prog.mainRefs({ControlProgram::taskRef(2), ControlProgram::taskRef(1), ControlProgram::taskRef(3), 0,
                   ControlProgram::taskRef(4)});
    EXPECT_THAT(ranAfterCycle(100), ElementsAre(8, 5, 3, 7, 5, 3));

    // Every one of the 128 entries is reached; service K passes 128.
    std::vector<unsigned> all(kMainTaskRefs, 2);
    all.back() = 4;
    prog.mainList(all);
    const std::vector<unsigned> ran = ranAfterCycle(100);
    ASSERT_EQ(ran.size(), kMainTaskRefs);
    EXPECT_EQ(ran.back(), 9u);

    // Each element sees what earlier elements stored in the same cycle.
    probeElement(bench, 20);
    Element reader = probeElement(bench, 21).link(1, bench.at(20), 1);
    prog.program(5, {21, 20, 21}).task(5, {5}).mainList({5});
    prog.cycle(100);
    EXPECT_EQ(reader.state(1), 1.0); // 0 before element 20 ran, 1 after
}

TEST_F(TaskWalk, CyclicTasksRunWhenTheirAccumulatedTimeReachesThePeriod)
{
    Element probe = probeElement(bench, 1);
    prog.program(1, {1}).task(1, {1}, 0, 500).mainList({1});

    // K every 100 ms: every fifth run, with the 500 ms accumulated since the task last ran as dt.
    for (int i = 1; i <= 10; ++i) {
        const std::vector<unsigned> ran = ranAfterCycle(100);
        EXPECT_EQ(ran.size(), i % 5 == 0 ? 1u : 0u) << i;
        if (i % 5 == 0) {
            EXPECT_EQ(probe.out(2), 500.0);
        }
    }
    EXPECT_EQ(prog.curPeriod(1), 500);
    EXPECT_EQ(prog.accumMs(1), 0);

    // An overrun of 100 ms shortens the next period to 400.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ranAfterCycle(100).empty());
    EXPECT_EQ(ranAfterCycle(200).size(), 1u);
    EXPECT_EQ(probe.out(2), 600.0);
    EXPECT_EQ(prog.curPeriod(1), 400);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ranAfterCycle(100).empty());
    EXPECT_EQ(prog.accumMs(1), 300);
    EXPECT_EQ(ranAfterCycle(100).size(), 1u);
    EXPECT_EQ(prog.curPeriod(1), 500);

    // An overrun of the base period or more: the next period is the full base period.
    for (std::uint16_t dt : {1000, 1700}) {
        prog.setTiming(1, 0, 0);
        EXPECT_EQ(ranAfterCycle(dt).size(), 1u) << dt;
        EXPECT_EQ(prog.curPeriod(1), 0) << dt;
        EXPECT_TRUE(ranAfterCycle(400).empty()) << dt;
        EXPECT_EQ(ranAfterCycle(100).size(), 1u) << dt;
    }

    // The accumulated time is 16-bit.
    prog.setTiming(1, 65500, 0);
    EXPECT_TRUE(ranAfterCycle(100).empty());
    EXPECT_EQ(prog.accumMs(1), 64);
}

TEST_F(TaskWalk, BasePeriodZeroRunsOnEveryRunAndOtherKindsNever)
{
    Element probe = probeElement(bench, 1);
    probeElement(bench, 2);
    probeElement(bench, 3);
    prog.program(1, {1}).program(2, {2}).program(3, {3});
    prog.task(1, {1}).task(2, {2}, 1).task(3, {3}, 2).mainList({2, 3, 1});
    for (std::uint16_t dt : {100, 7, 0}) {
        EXPECT_THAT(ranAfterCycle(dt), ElementsAre(1)) << dt;
        EXPECT_EQ(probe.out(2), dt);
    }
}

TEST_F(TaskWalk, StoppedProgramsRunNothingAndResumeFromTheirStates)
{
    Element probe = probeElement(bench, 1);
    probeElement(bench, 2);
    prog.program(1, {1}).program(2, {2}).task(1, {1, 2}).mainList({1});
    prog.cycle(100);
    prog.cycle(100);
    prog.stopProgram(1);
    EXPECT_THAT(ranAfterCycle(100), ElementsAre(2));
    EXPECT_EQ(probe.state(1), 2.0);
    prog.stopProgram(1, false);
    EXPECT_THAT(ranAfterCycle(100), ElementsAre(1, 2));
    EXPECT_EQ(probe.state(1), 3.0);
}

TEST_F(TaskWalk, ProgramsOfOtherKindsRunOnlyInsideCalledTasks)
{
    for (unsigned e : {1u, 2u, 3u})
        probeElement(bench, e);
    callElement(bench, 10, EngineCore::kCallTask, 2);
    prog.program(1, {1}, 1).program(2, {2}, 3).program(3, {3, 10});
    prog.task(1, {1, 2, 3}).task(2, {1, 2}, 1).mainList({1});
    EXPECT_THAT(ranAfterCycle(100), ElementsAre(3, 1, 2));
}

TEST_F(TaskWalk, BadReferencesAreSkipped)
{
    for (unsigned e : {1u, 2u, 3u})
        probeElement(bench, e);
    Element unloaded = bench.element(4, 5).output(1, Kind::Bool).setForce(1, 1.0).setStatus(1);
    bench.element(5, 0);
    bench.element(6, 1025);
    using CP = ControlProgram;
    // Element refs: record 2 (73) runs; 74, the table's end and beyond are skipped and the walk goes
    // on; free and out-of-range function numbers are not called or counted; a number without a
    // plug-in is counted and stored back with its forcing.
    prog.elementRefs(1, {CP::elementRef(1), 73, 74, 720001, 0xffffffffu, CP::elementRef(5), CP::elementRef(6),
                         CP::elementRef(4), CP::elementRef(3)});
    prog.program(2, {2});
    prog.task(1, {1}).task(3, {2});
    // Program refs: offset 1, the table's end and program 501 run nothing.
    prog.task(2, {}).programRefs(2, {2, 310001, CP::programRef(2), CP::programRef(501)});
    prog.mainRefs({2, CP::taskRef(1), 24801, CP::taskRef(41), CP::taskRef(2), 0xffffffffu, CP::taskRef(3)});
    EXPECT_THAT(ranAfterCycle(100), ElementsAre(1, 2, 3, 2, 2));
    EXPECT_EQ(engine().CalcFunNo, 6u);
    EXPECT_EQ(unloaded.out(1), 1.0);
}

TEST_F(TaskWalk, TheCallLimitEndsTheCycleOncePerActiveLevel)
{
    LogCapture log;
    Element probe = probeElement(bench, 1, 1.0);
    // Ten tasks of 100 x 100 calls reach exactly 100,000; the eleventh task does not start.
    prog.elementRefs(1, std::vector<std::uint32_t>(100, ControlProgram::elementRef(1)));
    for (unsigned t = 1; t <= 11; ++t)
        prog.task(t, std::vector<unsigned>(100, 1));
    prog.mainList({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    prog.cycle(100);
    EXPECT_EQ(engine().CalcFunNo, 100000u);
    EXPECT_EQ(probe.state(1), 100000.0);
    EXPECT_EQ(log.count(kLimitMessage), 1);

    // Met inside a program: program, task and main list each log once; the task's period is
    // still booked.
    log.clear();
    prog.program(2, std::vector<unsigned>(20, 1));
    prog.task(1, {2, 2}, 0, 300).mainList({1, 2});
    prog.setTiming(1, 250, 0);
    probe.setState(1, 0.0);
    engine().CalcFunNo = 99990;
    engine().XA_K(static_cast<int>(kMainTaskRefs), 100);
    EXPECT_EQ(probe.state(1), 10.0);
    EXPECT_EQ(engine().CalcFunNo, 100000u);
    EXPECT_EQ(log.count(kLimitMessage), 3);
    for (const LoggedMessage &m : log.messages())
        EXPECT_EQ(m.type, QtInfoMsg);
    EXPECT_EQ(prog.accumMs(1), 0);
    EXPECT_EQ(prog.curPeriod(1), 250);

    // The next cycle starts from the first task again.
    log.clear();
    prog.cycle(300);
    EXPECT_EQ(probe.state(1), 50.0 + 10'000.0);
    EXPECT_EQ(log.count(kLimitMessage), 0);
}
