// Called tasks and programs: arguments and results, loops and their index, per-call-site instance
// data, the call-site lists, and bounded recursion and loops.
#include "controlprogram.h"
#include "logcapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace station;
using ::testing::ElementsAre;

namespace {

const QString kLimitMessage = QStringLiteral("CalcFunNo > MAXCalcFuntionCount");
const QString kNestingMessage = QStringLiteral("nested calls");

class CalledTasks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine().loadPlugin(kProbe, QStringLiteral(TEST_PROGRAM_DIR))); }
    EngineCore &engine() { return bench.engine(); }
    std::vector<unsigned> callIndexes()
    {
        std::vector<unsigned> out;
        for (const ProbeCall &c : probeTrace(engine()))
            out.push_back(c.callIndex);
        return out;
    }

    BlockBench bench;
    ControlProgram prog{bench.engine()};
};

// The two single-call forms side by side: a task or a program as target.
struct Target {
    const char *name;
    std::uint16_t funcNo;
    unsigned number;
    unsigned beyond; // first number outside the table
};
const Target kTargets[] = {{"task", EngineCore::kCallTask, 5, 41}, {"program", EngineCore::kCallProgram, 7, 501}};

} // namespace

TEST_F(CalledTasks, ArgumentsGoInAndResultsComeOut)
{
    for (const Target &t : kTargets) {
        SCOPED_TRACE(t.name);
        const bool isTask = t.funcNo == EngineCore::kCallTask;
        unsigned char *record = isTask ? engine().taskRecord(t.number) : engine().programRecord(t.number);
        auto setKind = [&](std::uint16_t kind) { le::putU16(record + (isTask ? taskrec::kind : progrec::kind), kind); };
        auto callInput = [&](int i) { return le::f32(record + taskrec::callInput + 4 * i); };
        auto resetRecord = [&] {
            std::memset(record, 0, taskrec::size);
            setKind(1);
            for (int i = 0; i < 30; ++i)
                le::putF32(record + taskrec::callInput + 4 * i, -1.0f);
            for (int i = 0; i < 10; ++i)
                le::putF32(record + taskrec::callOutput + 4 * i, 10.0f + static_cast<float>(i) + 0.25f);
        };

        // Five records: In1..In30 in, Out1..Out10 out, narrowed to float32 and widened back.
        resetRecord();
        Element wide = callElement(bench, 100, t.funcNo, t.number, 5).set(3, 3).set(4, 4);
        for (int k = 5; k <= 30; ++k)
            wide.set(k, k + 0.1);
        wide.call(40);
        for (int k = 1; k <= 30; ++k) {
            const double in = k == 2 ? t.number : k <= 4 ? k : k + 0.1;
            EXPECT_EQ(callInput(k - 1), static_cast<float>(in)) << k;
        }
        for (int j = 1; j <= 10; ++j)
            EXPECT_EQ(wide.out(j), 10.25 + (j - 1)) << j;

        // A head record alone passes In1..In6 and receives Out1 and Out2 only.
        resetRecord();
        Element narrow = callElement(bench, 200, t.funcNo, t.number).set(3, 3).set(4, 4).set(5, 5.5).set(6, -6);
        bench.element(201, kProbe).setOut(1, 99.0); // the next record is not the element's
        narrow.call(40);
        EXPECT_EQ(callInput(0), 1.0f);
        EXPECT_EQ(callInput(5), -6.0f);
        EXPECT_EQ(narrow.out(1), 10.25);
        EXPECT_EQ(narrow.out(2), 11.25);
        EXPECT_EQ(bench.at(201).out(1), 99.0);

        // Enabled when In1 truncates to exactly 1; refused targets run nothing and leave the outputs.
        struct Case {
            double enable;
            int target;
            std::uint16_t kind;
            bool calls;
        };
        const int n = static_cast<int>(t.number);
        const Case cases[] = {
            {1.7, n, 1, true},  {1.0, n, 1, true},   {2.0, n, 1, false}, {0.99, n, 1, false},
            {-1.0, n, 1, false}, {1.0, 0, 1, false}, {1.0, static_cast<int>(t.beyond), 1, false},
            {1.0, -n, 1, false}, {1.0, n, 0, false}, {1.0, n, 2, false},
        };
        for (const Case &c : cases) {
            resetRecord();
            setKind(c.kind);
            narrow.set(1, c.enable).set(2, c.target).setOut(1, -5.0);
            narrow.call(40);
            EXPECT_EQ(callInput(2), c.calls ? 3.0f : -1.0f) << c.enable << " " << c.target << " " << c.kind;
            EXPECT_EQ(narrow.out(1), c.calls ? 10.25 : -5.0) << c.enable << " " << c.target << " " << c.kind;
        }
    }

    // A stopped program runs none of its elements, but its results are still copied.
    Element probe = probeElement(bench, 300);
    prog.program(7, {300}, 1).stopProgram(7);
    prog.setProgramCallOutput(7, 0, 4.5f);
    Element caller = callElement(bench, 301, EngineCore::kCallProgram, 7);
    caller.call(40);
    EXPECT_EQ(probe.state(1), 0.0);
    EXPECT_EQ(caller.out(1), 4.5);
}

TEST_F(CalledTasks, EachCallSiteKeepsItsOwnInstanceData)
{
    // The integrator's records hold stale values; the first call of each site starts from zero.
    Element probe = probeElement(bench, 50, 1.0, 5).setState(1, 100.0).setOut(1, 100.0).setForce(1, 3.0);
    prog.program(10, {50}).task(5, {10}, 1);
    Element a = callElement(bench, 20, EngineCore::kCallTask, 5);
    Element b = callElement(bench, 21, EngineCore::kCallTask, 5);
    prog.program(1, {20}).program(2, {21});
    prog.task(1, {1}).task(2, {2}, 0, 200).mainList({1, 2});
    engine().CalculationSub();
    EXPECT_THAT(engine().callSites, ElementsAre(20, 21));
    EXPECT_THAT(engine().callSiteMembers[0], ElementsAre(50));
    EXPECT_THAT(engine().callSiteMembers[1], ElementsAre(50));

    for (int i = 0; i < 6; ++i)
        prog.cycle(100);
    EXPECT_EQ(a.out(1), 6.0);
    EXPECT_EQ(b.out(1), 3.0);
    EXPECT_EQ(probe.force(1), 0.0);
    // The called task's accumulated time is the caller's dt: task 2 ran with 200.
    EXPECT_EQ(prog.accumMs(5), 200);
    EXPECT_EQ(probe.out(2), 200.0);

    // A rebuild over the same configuration keeps every site's data.
    engine().CalculationSub();
    prog.cycle(100);
    prog.cycle(100);
    EXPECT_EQ(a.out(1), 8.0);
    EXPECT_EQ(b.out(1), 4.0);

    // A disabled call still restores and saves: the records then hold b's instance.
    b.set(1, 0.0);
    prog.cycle(100);
    prog.cycle(100);
    EXPECT_EQ(a.out(1), 10.0);
    EXPECT_EQ(b.out(1), 4.0);
    EXPECT_EQ(probe.state(1), 4.0);
}

TEST_F(CalledTasks, CallSitesAndTheirMembers)
{
    using CP = ControlProgram;
    bench.element(50, kProbe);
    bench.element(51, kProbe, 3); // records 51, 52, 53
    bench.element(54, kProbe);
    // Zero entries are passed over here although the walk stops at them; bad ones are skipped.
    prog.elementRefs(17, {CP::elementRef(50), 0, CP::elementRef(51), 74});
    prog.program(18, {54});
    prog.task(5, {}, 1).programRefs(5, {CP::programRef(17), 0, 2, CP::programRef(18)});

    callElement(bench, 40, EngineCore::kCallTask, 5);
    callElement(bench, 41, EngineCore::kCallTask, 5).link(2, bench.at(40), 1);
    callElement(bench, 42, EngineCore::kCallTask, 5).input(2, Kind::Real).set(2, 5.0); // raw bits: no task
    callElement(bench, 43, EngineCore::kCallProgram, 0);
    callElement(bench, 44, EngineCore::kCallProgram, 17);
    callElement(bench, 45, EngineCore::kCallTaskLoop, 5);
    bench.element(46, kProbe, 2);
    le::putU16(bench.at(46).record(2) + rec::funcNo, EngineCore::kCallTask); // a continuation record
    engine().CalculationSub();
    EXPECT_THAT(engine().callSites, ElementsAre(40, 41, 42, 43, 44));
    EXPECT_THAT(engine().callSiteMembers[0], ElementsAre(50, 51, 52, 53, 54));
    EXPECT_TRUE(engine().callSiteMembers[1].empty());
    EXPECT_TRUE(engine().callSiteMembers[2].empty());
    EXPECT_TRUE(engine().callSiteMembers[3].empty());
    EXPECT_THAT(engine().callSiteMembers[4], ElementsAre(50, 51, 52, 53));

    // Without members the site still calls, on whatever the records hold.
    Element probe = bench.at(50).set(1, 1.0).setState(1, 7.0);
    bench.at(42).call(10);
    EXPECT_EQ(probe.state(1), 8.0);
}

TEST_F(CalledTasks, MembersBeyondAThousandAndSitesBeyondTwoThousandHaveNoSlots)
{
    // 2 x 100 references to a ten-record element: 2000 member records, of which 1000 have slots.
    Element chain = bench.element(5000, kProbe, 10).params(0, 0, 10).set(1, 1.0);
    prog.program(15, std::vector<unsigned>(100, 5000)).task(10, {15, 15}, 1);
    Element a = callElement(bench, 4000, EngineCore::kCallTask, 10);
    Element b = callElement(bench, 4001, EngineCore::kCallTask, 10);
    engine().CalculationSub();
    ASSERT_EQ(engine().callSiteMembers[0].size(), EngineCore::kInstanceSlots);
    a.call(10);
    a.call(10);
    b.call(10);
    EXPECT_EQ(a.out(1), 400.0);
    EXPECT_EQ(b.out(1), 200.0);
    EXPECT_EQ(chain.state(1), 200.0);

    // The 2001st call element has no instance data: it runs on whatever the records hold.
    Element probe = probeElement(bench, 6000, 1.0, 11);
    prog.program(16, {6000}).task(11, {16}, 1);
    for (unsigned e = 1; e <= 2001; ++e)
        callElement(bench, e, EngineCore::kCallTask, 11);
    engine().CalculationSub();
    ASSERT_EQ(engine().callSites.size(), 2003u);
    EXPECT_THAT(engine().callSiteMembers[1999], ElementsAre(6000));
    Element last = bench.at(2000);
    Element beyond = bench.at(2001);
    last.call(10);
    beyond.call(10);
    EXPECT_EQ(last.out(1), 1.0);
    EXPECT_EQ(beyond.out(1), 2.0);
    last.call(10);
    beyond.call(10);
    EXPECT_EQ(last.out(1), 2.0);
    EXPECT_EQ(beyond.out(1), 3.0);
    EXPECT_EQ(probe.state(1), 3.0);
}

TEST_F(CalledTasks, LoopsRunTheTargetOncePerIndex)
{
    Element taskProbe = probeElement(bench, 60, 1.0, 6);
    Element programProbe = probeElement(bench, 61, 1.0, 0, 12);
    prog.program(11, {60}).task(6, {11}, 1);
    prog.program(12, {61}, 1);
    struct Case {
        std::uint16_t funcNo;
        double from;
        double to;
        std::vector<unsigned> indexes;
    };
    const Case cases[] = {
        {EngineCore::kCallTaskLoop, 2, 5, {2, 3, 4}},    {EngineCore::kCallTaskLoop, 0, 0, {}},
        {EngineCore::kCallTaskLoop, -3, 2, {0, 1}},      {EngineCore::kCallTaskLoop, 5, 5, {}},
        {EngineCore::kCallTaskLoop, 2.9, 4.9, {2, 3}},   {EngineCore::kCallProgramLoop, 2, 5, {2, 3, 4}},
        {EngineCore::kCallProgramLoop, -3, 1, {0}},      {EngineCore::kCallProgramLoop, 3, -1, {}},
    };
    for (const Case &c : cases) {
        const bool task = c.funcNo == EngineCore::kCallTaskLoop;
        SCOPED_TRACE(testing::Message() << c.funcNo << " " << c.from << ".." << c.to);
        Element loop = callElement(bench, 30, c.funcNo, task ? 6 : 12).setOut(1, -1.0);
        loop.set(3, c.from).set(4, c.to);
        taskProbe.setState(1, 0.0);
        programProbe.setState(1, 0.0);
        clearProbeTrace(engine());
        engine().CalcFunNo = 0;
        loop.call(70);
        EXPECT_EQ(callIndexes(), c.indexes);
        EXPECT_EQ(engine().CalcFunNo, 1 + c.indexes.size());
        // Loops keep no instance data: the outputs hold the last call's results.
        EXPECT_EQ(loop.out(1), c.indexes.empty() ? -1.0 : static_cast<double>(c.indexes.size()));
        for (const ProbeCall &call : probeTrace(engine()))
            EXPECT_EQ(call.dt, 70u);
    }
}

TEST_F(CalledTasks, ScratchRegionFollowsTheCallForm)
{
    // Each call form runs the probe of its target from the walk, which hands out the descriptor.
    probeElement(bench, 1, 1.0, 6);
    prog.program(11, {1}).task(6, {11}, 1);
    probeElement(bench, 2, 1.0, 0, 12);
    prog.program(12, {2}, 1);
    callElement(bench, 10, EngineCore::kCallTask, 6);
    callElement(bench, 11, EngineCore::kCallTaskLoop, 6).set(4, 1);
    callElement(bench, 12, EngineCore::kCallProgram, 12);
    callElement(bench, 13, EngineCore::kCallProgramLoop, 12).set(4, 1);
    probeElement(bench, 14);
    prog.program(1, {14, 10, 11, 12, 13, 14}).task(1, {1}).mainList({1});
    engine().CalculationSub();
    prog.cycle(100);
    const std::vector<ProbeCall> calls = probeTrace(engine());
    ASSERT_EQ(calls.size(), 6u);
    const unsigned char *const first = engine().scratchRegion[0];
    const unsigned char *const second = engine().scratchRegion[1];
    const unsigned char *expected[] = {first, first, second, second, first, first};
    const unsigned index[] = {0, 0, 0, 0, 0, 5};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].scratchBase, expected[i]) << i;
        EXPECT_EQ(calls[i].scratchIndex, index[i]) << i;
        EXPECT_EQ(calls[i].scratchSize, 10240u) << i;
    }
    EXPECT_EQ(engine().scratchSelector, 0);
}

TEST_F(CalledTasks, LoopsThatRunNothingAreBoundedByTheCallLimit)
{
    LogCapture log;
    prog.task(7, {}, 1);     // empty
    prog.program(8, {}, 0);  // not callable
    for (std::uint16_t funcNo : {EngineCore::kCallTaskLoop, EngineCore::kCallProgramLoop}) {
        log.clear();
        Element loop = callElement(bench, 30, funcNo, funcNo == EngineCore::kCallTaskLoop ? 7 : 8);
        loop.set(4, 2e9);
        engine().CalcFunNo = 0;
        loop.call(100);
        EXPECT_EQ(engine().CalcFunNo, EngineCore::MAXCalcFuntionCount + 1) << funcNo;
        EXPECT_EQ(log.count(kLimitMessage), 1) << funcNo;
    }

    // Past the limit a single call element is only counted (and its plug-in slot, empty here, called).
    probeElement(bench, 1, 1.0, 5);
    prog.program(10, {1}).task(5, {10}, 1);
    Element call = callElement(bench, 31, EngineCore::kCallTask, 5);
    engine().CalcFunNo = 100000;
    clearProbeTrace(engine());
    call.call(100);
    EXPECT_TRUE(probeTrace(engine()).empty());
    EXPECT_EQ(engine().CalcFunNo, 100001u);
}

TEST_F(CalledTasks, RecursiveCallsStopAtTheNestingLimit)
{
    LogCapture log;
    // Task 8 calls itself; programs 20 and 21 call each other; task 9 loops over itself.
    probeElement(bench, 70);
    callElement(bench, 71, EngineCore::kCallTask, 8);
    prog.program(13, {70, 71}).task(8, {13}, 1);
    probeElement(bench, 80);
    callElement(bench, 81, EngineCore::kCallProgram, 21);
    callElement(bench, 82, EngineCore::kCallProgram, 20);
    prog.program(20, {81}, 1).program(21, {80, 82}, 1);
    probeElement(bench, 90);
    callElement(bench, 91, EngineCore::kCallTaskLoop, 9).set(4, 1000);
    prog.program(14, {90, 91}).task(9, {14}, 1);

    callElement(bench, 1, EngineCore::kCallTask, 8);
    callElement(bench, 2, EngineCore::kCallProgram, 20);
    prog.program(1, {1}).program(2, {2}).task(1, {1}).task(2, {2}).mainList({1, 2});
    engine().CalculationSub();
    for (int cycle = 0; cycle < 2; ++cycle) {
        clearProbeTrace(engine());
        prog.cycle(100);
        EXPECT_EQ(probeTrace(engine()).size(), EngineCore::kMaxCallDepth + EngineCore::kMaxCallDepth / 2);
    }
    EXPECT_EQ(log.count(kNestingMessage), 1);

    // The loop's tree is bounded by the call limit.
    callElement(bench, 3, EngineCore::kCallTaskLoop, 9).set(4, 1000);
    prog.program(3, {3}).task(3, {3}).mainList({3});
    log.clear();
    prog.cycle(100);
    EXPECT_LE(engine().CalcFunNo, EngineCore::MAXCalcFuntionCount + 1);
    EXPECT_GE(log.count(kLimitMessage), 1);
    EXPECT_LE(log.count(kLimitMessage), 3 * static_cast<int>(EngineCore::kMaxCallDepth + 2));
}
