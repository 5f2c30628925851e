// Manual/auto blocks and the write-back into the variable behind an input: the write-back's
// accepted readers, points and links, the auto/manual station, the target ramp, the dual output
// with bias, the tracking switch and the command pulse that clears its command.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

using namespace station;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// The areas a write-back may touch, and their neighbours.
constexpr unsigned kWatched[] = {BoolMemory, ByteMemory, RealMemory, BoolVariables, RealVariables, IntVariables};

class WriteBackBench : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A pattern that no write of these blocks produces, so that every written byte shows.
        for (unsigned a : kWatched)
            std::memset(bench.area(a), 0xA5, kAreaSize[a]);
    }

    std::vector<unsigned char> snapshot()
    {
        std::vector<unsigned char> s;
        for (unsigned a : kWatched)
            s.insert(s.end(), bench.area(a), bench.area(a) + kAreaSize[a]);
        return s;
    }

    // A point-reading element as the engine would leave it: only its record, funcNo and pointNo.
    Element reader(unsigned record, unsigned funcNo, unsigned pointNo)
    {
        return bench.element(record, funcNo).params(pointNo);
    }

    // What the reading block would put into its output in its next run.
    void runReader(Element &r, unsigned area, unsigned p, Kind kind)
    {
        if (kind == Kind::Real)
            r.setOut(1, bench.real(area, p));
        else if (kind == Kind::Int)
            r.output(1, Kind::Int).setOut(1, bench.integer(area, p));
        else
            r.output(1, Kind::Bool).setOut(1, bench.byte(area, p) != 0 ? 1.0 : 0.0);
    }

    BlockBench bench;
};

using SourceWriteBackTest = WriteBackBench;

// Through the tracking switch, which writes In2 back through In1 while In3 is 1.
TEST_F(SourceWriteBackTest, AcceptedReadersAndPointBounds)
{
    ASSERT_TRUE(bench.load(180));
    enum Expect { None, Float, Int };
    struct Case {
        unsigned funcNo, pointNo;
        double value;
        Expect expect;
        unsigned area;
        double stored;
    };
    const Case cases[] = {
        {11, 1, 2.5, Float, RealMemory, 2.5},
        {11, 500, 0.1, Float, RealMemory, static_cast<double>(0.1f)},
        {11, 501, 2.5, None, 0, 0},
        {11, 0, 2.5, None, 0, 0},
        {13, 2000, -7.25, Float, RealVariables, -7.25},
        {13, 1801, 1e40, Float, RealVariables, std::numeric_limits<double>::infinity()},
        {13, 2001, 2.5, None, 0, 0},
        {13, 0, 2.5, None, 0, 0},
        {14, 7, -3.9, Int, IntVariables, -3},
        {14, 2000, 3.9, Int, IntVariables, 3},
        {14, 8, 3e9, Int, IntVariables, 2147483647},
        {14, 9, -3e9, Int, IntVariables, -2147483648.0},
        {14, 10, nan, Int, IntVariables, 0},
        // The value is taken as float32 before it is truncated.
        {14, 11, 16777217.0, Int, IntVariables, 16777216},
        {14, 2001, 2.5, None, 0, 0},
        {14, 0, 2.5, None, 0, 0},
        // Other readers are not followed by the tracking blocks.
        {12, 5, 1.0, None, 0, 0},
        {10, 5, 2.5, None, 0, 0},
        {15, 5, 2.5, None, 0, 0},
        {0, 5, 2.5, None, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "funcNo " << c.funcNo << " point " << c.pointNo << " value " << c.value);
        SetUp();
        Element src = reader(100, c.funcNo, c.pointNo);
        // An integer In2 reaches the block exactly, so the narrowing to float32 is the write-back's.
        Element sw = bench.element(10, 180).link(1, src).input(2, std::floor(c.value) == c.value && std::fabs(c.value) < 2e9 ? Kind::Int : Kind::Real);
        sw.set(2, c.value).set(3, 1.0);
        std::vector<unsigned char> want = snapshot();
        sw.call();
        std::vector<unsigned char> got = snapshot();
        if (c.expect == Float) {
            EXPECT_EQ(bench.real(c.area, c.pointNo), c.stored);
            bench.setInteger(c.area, c.pointNo, static_cast<std::int32_t>(0xA5A5A5A5u));
        } else if (c.expect == Int) {
            EXPECT_EQ(bench.integer(c.area, c.pointNo), c.stored);
            bench.setInteger(c.area, c.pointNo, static_cast<std::int32_t>(0xA5A5A5A5u));
        }
        // Nothing else changed anywhere.
        EXPECT_TRUE(snapshot() == want);
    }
}

TEST_F(SourceWriteBackTest, FollowsOnlyALinkToTheStartOfARecordsFirstOutput)
{
    ASSERT_TRUE(bench.load(180));
    // Readers of real variable 3 at the first and the last record of the table.
    Element first = reader(1, 13, 3);
    Element last = reader(kElementCount, 13, 4);
    Element src = reader(100, 13, 5);
    // A record whose bytes 4 from its start spell a real-variable reader of point 6: a link to
    // its output 2 would find them at the place of a function and a point number.
    Element trap = reader(200, 13, 5).params(5, 13);
    le::putU16(trap.record() + 6, 6);
    struct Case {
        const char *what;
        std::uint32_t link;
        unsigned writtenPoint; // 0: nothing written
    };
    const Case cases[] = {
        {"first record", first.linkOffset(1), 3},
        {"last record", last.linkOffset(1), 4},
        {"a record's output 2", trap.linkOffset(2), 0},
        {"one byte into output 1", src.linkOffset(1) + 1, 0},
        {"a record's start", src.linkOffset(1) - 64, 0},
        {"below the first output", 10, 0},
        {"one record past the table", src.linkOffset(1) - (100 - 1) * 72 + kElementCount * 72, 0},
        {"far outside", 0xFFFFFFFFu, 0},
        {"wrapping below zero", 0xFFFFFFFFu - 7, 0},
    };
    Element sw = bench.element(10, 180).set(2, 42).set(3, 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sw.linkRaw(1, c.link);
        std::vector<unsigned char> want = snapshot();
        sw.call();
        if (c.writtenPoint) {
            EXPECT_EQ(bench.real(RealVariables, c.writtenPoint), 42.0);
            bench.setInteger(RealVariables, c.writtenPoint, static_cast<std::int32_t>(0xA5A5A5A5u));
        }
        EXPECT_TRUE(snapshot() == want);
        EXPECT_EQ(sw.out(1), 42.0);
    }
}

TEST_F(SourceWriteBackTest, ConstantInputIsNeverFollowed)
{
    ASSERT_TRUE(bench.load(180));
    Element src = reader(100, 13, 5);
    // A constant whose bytes spell a valid link: only the link mask tells it is no link.
    Element sw = bench.element(10, 180).input(1, Kind::Int).set(1, src.linkOffset(1)).set(2, 42).set(3, 1.0);
    std::vector<unsigned char> want = snapshot();
    sw.call();
    EXPECT_TRUE(snapshot() == want);
    sw.link(1, src).call();
    EXPECT_EQ(bench.real(RealVariables, 5), 42.0);
}

TEST_F(SourceWriteBackTest, TrackingSwitchWritesOnlyWhileSourceOneIsSelected)
{
    ASSERT_TRUE(bench.load(180));
    Element src = reader(100, 11, 9);
    Element sw = bench.element(10, 180).link(1, src).set(2, 8).setOut(1, -1);
    bench.setReal(RealMemory, 9, 3);
    runReader(src, RealMemory, 9, Kind::Real);

    struct Step {
        double selector, out;
        double variable;
    };
    const Step steps[] = {{2.0, -1, 3}, {nan, -1, 3}, {0.0, 3, 3}, {1.0, 8, 8}, {0.0, 8, 8}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.selector);
        sw.set(3, s.selector).call();
        runReader(src, RealMemory, 9, Kind::Real);
        EXPECT_EQ(sw.out(1), s.out);
        EXPECT_EQ(bench.real(RealMemory, 9), s.variable);
    }
}

using ManualAutoStation = WriteBackBench;

TEST_F(ManualAutoStation, RequestsAndConditionsSwitchTheMode)
{
    ASSERT_TRUE(bench.load(173));
    struct Case {
        double autoReq, manReq, autoCond, manCond, modeBefore;
        double mode, out1;
    };
    const Case cases[] = {
        {1, 0, 1, 0, 0, 1, 50}, // to auto: Out1 = In5
        {1, 0, 0, 0, 0, 0, 20}, // request without condition
        {0, 0, 1, 0, 0, 0, 20},
        {0, 1, 0, 1, 1, 0, 20}, // to manual: Out1 = In6
        {0, 1, 1, 0, 1, 1, 50},
        {1, 1, 1, 1, 1, 0, 20}, // both in one call: manual wins
        {1, 1, 1, 1, 0, 0, 20},
        {0.5, 0, 1, 0, 0, 0, 20},
        {0, 0, 0, 0, 1, 1, 50}, // the mode holds
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.autoReq << c.manReq << c.autoCond << c.manCond << " from " << c.modeBefore);
        Element st = bench.element(10, 173, 2)
                         .set(1, c.autoReq).set(2, c.manReq).set(3, c.autoCond).set(4, c.manCond)
                         .set(5, 50).set(6, 20).set(7, 0).set(8, 1000).set(9, 1)
                         .setOut(2, c.modeBefore)
                         .call(100);
        EXPECT_EQ(st.out(2), c.mode);
        EXPECT_EQ(st.out(1), c.out1);
    }
}

TEST_F(ManualAutoStation, AutoTracksTheManualVariableForABumplessSwitch)
{
    ASSERT_TRUE(bench.load(173));
    Element src = reader(100, 14, 7);
    bench.setInteger(IntVariables, 7, 0);
    Element st = bench.element(10, 173, 2).link(6, src).set(7, 0).set(8, 1000).set(9, 1).setOut(2, 1);
    // In auto the integer variable behind In6 takes the output, truncated.
    const double autoValues[] = {-3.9, 12.7, 40.2};
    const std::int32_t tracked[] = {-3, 12, 40};
    for (std::size_t i = 0; i < std::size(autoValues); ++i) {
        st.set(5, autoValues[i]).call(100);
        EXPECT_EQ(st.out(1), static_cast<double>(static_cast<float>(autoValues[i])));
        EXPECT_EQ(bench.integer(IntVariables, 7), tracked[i]);
        runReader(src, IntVariables, 7, Kind::Int);
    }
    // To manual: the output continues from the tracked variable, and the variable is no longer written.
    st.set(2, 1).set(4, 1).set(5, 90).call(100);
    EXPECT_EQ(st.out(2), 0.0);
    EXPECT_EQ(st.out(1), 40.0);
    st.set(2, 0).set(4, 0);
    bench.setInteger(IntVariables, 7, 33);
    st.call(100);
    EXPECT_EQ(bench.integer(IntVariables, 7), 33);
    runReader(src, IntVariables, 7, Kind::Int);
    st.call(100);
    EXPECT_EQ(st.out(1), 33.0);
}

TEST_F(ManualAutoStation, DeviationAlarmSumsTimeOutsideTheBand)
{
    ASSERT_TRUE(bench.load(173));
    // Auto, reference 10, band 2, delay 5 s; the output is In5.
    Element st = bench.element(10, 173, 2).set(7, 10).set(8, 2).set(9, 5).setOut(2, 1);
    struct Step {
        double value, reset;
        double elapsed, alarm;
    };
    const Step steps[] = {
        {12, 0, 0, 0}, {8, 0, 0, 0},                       // exactly at the band edges: inside
        {13, 0, 1000, 0}, {13, 0, 2000, 0}, {6, 0, 3000, 0}, // first excursion, 3 s
        {10, 0, 3000, 0}, {11, 0, 3000, 0},                // back inside: the sum is kept
        {13, 0, 4000, 0}, {13, 0, 5000, 1},                // second excursion reaches 5 s
        {13, 0, 5000, 1}, {10, 0, 5000, 1},                // clamped at the delay, latched
        {10, 1, 0, 0},                                     // reset
        {13, 1, 0, 0},                                     // a reset while outside wins
        {13, 0, 1000, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        st.set(5, steps[i].value).set(10, steps[i].reset).call(1000);
        EXPECT_EQ(st.state(1), steps[i].elapsed);
        EXPECT_EQ(st.out(3), steps[i].alarm);
    }
}

TEST_F(ManualAutoStation, ZeroDelayAlarmsAtOnce)
{
    ASSERT_TRUE(bench.load(173));
    Element st = bench.element(10, 173, 2).set(5, 20).set(7, 10).set(8, 2).set(9, 0).setOut(2, 1).call(100);
    EXPECT_EQ(st.out(3), 1.0);
    EXPECT_EQ(st.state(1), 0.0);
}

TEST_F(ManualAutoStation, NegativeDelayFreezesButKeepsTracking)
{
    ASSERT_TRUE(bench.load(173));
    Element src = reader(100, 13, 12);
    Element st = bench.element(10, 173, 2)
                     .link(6, src).set(1, 1).set(3, 1).set(2, 1).set(4, 1).set(5, 70)
                     .set(7, 0).set(8, 1).set(9, -1)
                     .setOut(1, 12.5).setOut(2, 1).setOut(3, 0).setState(1, 300);
    st.call(1000);
    EXPECT_TRUE(st.paramError());
    EXPECT_EQ(st.out(1), 12.5);
    EXPECT_EQ(st.out(2), 1.0); // the manual request was not taken
    EXPECT_EQ(st.out(3), 0.0);
    EXPECT_EQ(st.state(1), 300.0);
    EXPECT_EQ(bench.real(RealVariables, 12), 12.5);
    // Good again: the manual request is taken and tracking stops.
    bench.setReal(RealVariables, 12, 5);
    runReader(src, RealVariables, 12, Kind::Real);
    st.set(9, 1).call(1000);
    EXPECT_FALSE(st.paramError());
    EXPECT_EQ(st.out(2), 0.0);
    EXPECT_EQ(st.out(1), 5.0);
    EXPECT_EQ(bench.real(RealVariables, 12), 5.0);
}

TEST(RampToTarget, RampsHoldsTracksAndReports)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(178));
    Element e = bench.element(10, 178).set(4, 2).setOut(1, 0).setOut(2, 7);
    struct Step {
        double target, hold, track;
        double out1, out2;
    };
    const Step steps[] = {
        {10, 0, 0, 2, 0}, {10, 0, 0, 4, 0}, {10, 0, 0, 6, 0}, {10, 0, 0, 8, 0}, {10, 0, 0, 10, 1},
        {10, 0, 0, 10, 1},  // at the target nothing runs and Out2 holds
        {13, 0, 0, 12, 0}, {13, 0, 0, 13, 1}, // an overshoot is cut at the target
        {5, 1, 0, 13, 1},   // hold
        {5, 0.5, 0, 13, 1}, // any hold other than 0
        {5, 0, 2, 13, 1},   // a track other than 1 stops the ramp without tracking
        {5, 0, 1, 5, 1},    // track: Out1 jumps, Out2 untouched
        {0, 0, 1, 0, 1},
        {-3, 0, 0, -2, 0}, {-3, 0, 0, -3, 1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        e.set(1, steps[i].target).set(2, steps[i].hold).set(3, steps[i].track).call(1000);
        EXPECT_EQ(e.out(1), steps[i].out1);
        EXPECT_EQ(e.out(2), steps[i].out2);
    }
    EXPECT_FALSE(e.paramError());
}

TEST(RampToTarget, NegativeRateRunsAwayAndIsReported)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(178));
    Element e = bench.element(10, 178).set(1, 10).set(4, -1).setOut(1, 0).setOut(2, 1);
    for (int n = 1; n <= 3; ++n) {
        e.call(1000);
        EXPECT_EQ(e.out(1), -n);
        EXPECT_EQ(e.out(2), 0.0);
        EXPECT_TRUE(e.paramError());
    }
    e.set(1, -10).set(4, 1).call(1000);
    EXPECT_EQ(e.out(1), -4.0);
    EXPECT_FALSE(e.paramError());
}

TEST(RampToTarget, RampGoesOnFromAForcedValue)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(178));
    Element e = bench.element(10, 178).set(1, 100).set(4, 1).setOut(1, 0);
    e.setForce(1, 40).setStatus(1).run(2, 1000);
    EXPECT_EQ(e.out(1), 40.0);
    e.setStatus(0).call(1000);
    EXPECT_EQ(e.out(1), 41.0);
}

using DualOutputBias = WriteBackBench;

TEST_F(DualOutputBias, ModesBiasLimitsAndWriteBack)
{
    ASSERT_TRUE(bench.load(179));
    struct Case {
        double demand, bias, man1, auto1, man2, auto2, hi, lo;
        double out1, out2, out3;
        bool written;
        bool paramError;
    };
    const Case cases[] = {
        {50, 5, 0, 1, 0, 1, 100, 0, 55, 45, 5, false, false},
        {50, 5, 0, 1, 40, 0, 100, 0, 60, 40, 10, true, false},
        {50, 5, 30, 0, 0, 1, 100, 0, 30, 70, -20, true, false},
        {50, 5, 30, 0, 35, 0, 100, 0, 30, 35, -2.5, true, false},
        // Outputs hold (as loaded 80 and 10), are still limited, nothing is written.
        {50, 5, 0, 0.5, 0, 1, 60, 20, 60, 20, 35, false, false},
        // Inverted limits: both at the low limit; the bias is the one before limiting.
        {50, 5, 0, 1, 0, 1, 10, 20, 20, 20, 5, false, true},
        {50, 5, 0, 1, 0, 1, 52, 48, 52, 48, 5, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "auto " << c.auto1 << "/" << c.auto2 << " limits " << c.hi << "/" << c.lo);
        SetUp();
        Element src = reader(100, 11, 3);
        Element e = bench.element(10, 179, 2)
                        .set(1, c.demand).link(2, src).set(3, c.man1).set(4, c.auto1).set(5, c.man2).set(6, c.auto2)
                        .set(7, c.hi).set(8, c.lo)
                        .setOut(1, 80).setOut(2, 10);
        src.setOut(1, c.bias);
        std::vector<unsigned char> untouched = snapshot();
        e.call(100);
        EXPECT_EQ(e.out(1), c.out1);
        EXPECT_EQ(e.out(2), c.out2);
        EXPECT_EQ(e.out(3), c.out3);
        EXPECT_EQ(e.paramError(), c.paramError);
        if (c.written)
            EXPECT_EQ(bench.real(RealMemory, 3), c.out3);
        else
            EXPECT_TRUE(snapshot() == untouched);
    }
}

TEST_F(DualOutputBias, ReturnToAutoDoesNotBump)
{
    ASSERT_TRUE(bench.load(179));
    Element src = reader(100, 13, 40);
    bench.setReal(RealVariables, 40, 0);
    Element e = bench.element(10, 179, 2).set(1, 50).link(2, src).set(4, 1).set(5, 30).set(6, 0).set(7, 100).set(8, 0);
    for (int n = 0; n < 3; ++n) {
        runReader(src, RealVariables, 40, Kind::Real);
        e.call(100);
    }
    EXPECT_EQ(e.out(1), 70.0);
    EXPECT_EQ(e.out(2), 30.0);
    EXPECT_EQ(bench.real(RealVariables, 40), 20.0);
    runReader(src, RealVariables, 40, Kind::Real);
    e.set(6, 1).call(100);
    EXPECT_EQ(e.out(1), 70.0);
    EXPECT_EQ(e.out(2), 30.0);
    EXPECT_EQ(e.out(3), 20.0);
}

using CommandPulse = WriteBackBench;

TEST_F(CommandPulse, PulseEndsAndClearsTheCommandVariable)
{
    ASSERT_TRUE(bench.load(181));
    Element src = reader(100, 12, 5);
    Element e = bench.element(10, 181).link(1, src).set(2, 1);
    bench.setByte(BoolVariables, 5, 1);
    struct Step {
        double out1, elapsed;
        std::uint8_t command; // after the call
    };
    const Step steps[] = {
        {1, 500, 1}, {1, 1000, 1}, {0, 0, 0}, // pulse of the rising edge; cleared at E = 1500
        {0, 0, 0}, {0, 0, 0},                 // the reader sees 0: re-armed, nothing runs
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        runReader(src, BoolVariables, 5, Kind::Bool);
        e.call(500);
        EXPECT_EQ(e.out(1), steps[i].out1);
        EXPECT_EQ(e.state(1), steps[i].elapsed);
        EXPECT_EQ(bench.byte(BoolVariables, 5), steps[i].command);
    }
    EXPECT_FALSE(e.paramError());
    // The next command starts the next pulse.
    bench.setByte(BoolVariables, 5, 1);
    runReader(src, BoolVariables, 5, Kind::Bool);
    e.call(500);
    EXPECT_EQ(e.out(1), 1.0);
}

TEST_F(CommandPulse, OtherSourcesAreNotClearedAndNeedTheCommandToLeaveOne)
{
    ASSERT_TRUE(bench.load(181));
    struct Case {
        const char *what;
        unsigned funcNo, pointNo;
    };
    const Case cases[] = {{"point 100", 12, 100}, {"point 0", 12, 0}, {"real variable", 13, 5}, {"int variable", 14, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Element src = reader(100, c.funcNo, c.pointNo).setOut(1, 1);
        Element e = bench.element(10, 181).link(1, src).set(2, 1);
        std::vector<unsigned char> want = snapshot();
        e.run(3, 500);
        EXPECT_EQ(e.out(1), 0.0);
        EXPECT_TRUE(snapshot() == want);
        // The command stays 1: no second pulse.
        e.run(4, 500);
        EXPECT_EQ(e.out(1), 0.0);
        src.setOut(1, 0);
        e.call(500);
        src.setOut(1, 1);
        e.call(500);
        EXPECT_EQ(e.out(1), 1.0);
    }
    // Point 99 is the last that is cleared.
    SetUp();
    bench.setByte(BoolVariables, 99, 1);
    Element src = reader(100, 12, 99).output(1, Kind::Bool).setOut(1, 1);
    bench.element(10, 181).link(1, src).set(2, 1).run(3, 500);
    EXPECT_EQ(bench.byte(BoolVariables, 99), 0);
}

TEST(CommandPulseParams, NegativeLengthDoesNothing)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(181));
    Element e = bench.element(10, 181).set(1, 1).set(2, -1).setOut(1, 0).setState(1, 0).setState(2, 0);
    e.run(2, 500);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.state(2), 0.0);
    e.set(2, 0).call(500);
    EXPECT_FALSE(e.paramError());
    EXPECT_EQ(e.out(1), 0.0); // a zero length ends the pulse in its own call
    EXPECT_EQ(e.state(2), 1.0);
}

} // namespace
