// Comparison, limit, deviation, rate, statistics and first-out blocks, called through the element
// call path: outputs and states come back in their stored forms between calls.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rounds to the nearest float and widens it again without loss, so f32(0.1) is exactly the float
// 0.1f as a double, which differs from the double literal 0.1.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

} // namespace

TEST(Comparisons, CompareByModeHoldsOutsideItsModes)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(101));
    struct Case {
        double x, y, mode, before, expected;
    };
    // The rows pin the modes down as 0 x > y, 1 x >= y, 2 x < y, 3 x <= y, 4 equal and 5
    // different; -0.0 counts as mode 0. In these rows the output starts at the opposite of the
    // expected value, so a block that wrote nothing would fail. The rows with other modes start at
    // the expected value, because there holding is the result.
    const Case cases[] = {
        {4, 3, 0, 0, 1}, {3, 3, 0, 1, 0},  {4, 3, -0.0, 0, 1}, {3, 3, 1, 0, 1}, {2, 3, 1, 1, 0},
        {2, 3, 2, 0, 1}, {3, 3, 2, 1, 0},  {3, 3, 3, 0, 1},    {4, 3, 3, 1, 0}, {3, 3, 4, 0, 1},
        {3, 4, 4, 1, 0}, {3, 3, 5, 1, 0},  {3, 4, 5, 0, 1},
        // NaN: only "differs" holds.
        {kNaN, 3, 5, 0, 1}, {kNaN, 3, 1, 1, 0}, {kNaN, kNaN, 4, 1, 0},
        // Any other mode keeps the output.
        {4, 3, 6, 1, 1}, {4, 3, 1.5, 0, 0}, {4, 3, 1.5, 1, 1}, {4, 3, -1, 0, 0}, {4, 3, kNaN, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " mode " << c.mode);
        Element e = bench.element(10, 101).output(1, Kind::Bool).setOut(1, c.before);
        e.set(1, c.x).set(2, c.y).set(3, c.mode).call(100);
        EXPECT_EQ(e.out(1), c.expected);
        // A mode outside 0 to 5, even NaN, holds the output but raises no parameter error.
        EXPECT_EQ(e.status(), 0);
    }
}

TEST(Comparisons, LessThanAndOutOfRange)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(102));
    ASSERT_TRUE(bench.load(103));
    struct Case {
        unsigned func;
        double in1, in2, in3, expected;
    };
    // Block 102 is a strict In1 < In2. Block 103 reports values above In2 or below In3, and both
    // limits count as inside: 10 and 0 give 0, while 10.5 and -1 give 1. With the limits swapped
    // to 0 and 10, the value 5 is above In2 and so out of range. A NaN input fails each comparison
    // and clears the output.
    const Case cases[] = {
        {102, 1, 2, 0, 1}, {102, 2, 2, 0, 0}, {102, 3, 2, 0, 0}, {102, kNaN, 2, 0, 0},
        {103, 5, 10, 0, 0}, {103, 10, 10, 0, 0}, {103, 10.5, 10, 0, 1}, {103, 0, 10, 0, 0},
        {103, -1, 10, 0, 1}, {103, kNaN, 10, 0, 0},
        // The limits are not compared with each other.
        {103, 5, 0, 10, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.func << ": " << c.in1 << " " << c.in2 << " " << c.in3);
        // Starts the output at the opposite of the expected value, so each row proves that the
        // block writes it.
        Element e = bench.element(10, c.func).output(1, Kind::Bool).setOut(1, 1.0 - c.expected);
        e.set(1, c.in1).set(2, c.in2).set(3, c.in3).call(100);
        EXPECT_EQ(e.out(1), c.expected);
    }
}

TEST(LimitSwitches, HoldBetweenThresholdsAndFreezeOnBadHysteresis)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(104));
    ASSERT_TRUE(bench.load(105));
    struct Step {
        double x, hysteresis, out;
        bool paramError;
    };
    struct Sequence {
        unsigned func;
        double limit;
        std::vector<Step> steps;
    };
    // Block 104 switches on at x >= limit and off below limit - hysteresis: with 100 and 5, 97
    // keeps whatever state it finds, 94.9 switches off, and 95 does not switch on again. Block 105
    // is the mirror image: on at x <= 10, still on at 15, off at 15.5. A negative hysteresis holds
    // the output and sets the error flag; a NaN one holds it without the flag.
    const Sequence sequences[] = {
        {104, 100,
         {{100, 5, 1, false}, {97, 5, 1, false}, {94.9, 5, 0, false}, {97, 5, 0, false}, {95, 5, 0, false},
          {99.9, 5, 0, false}, {100, 5, 1, false}, {90, -1, 1, true}, {90, kNaN, 1, false}, {90, 0, 0, false},
          {100, 0, 1, false}}},
        {105, 10,
         {{10, 5, 1, false}, {14, 5, 1, false}, {15, 5, 1, false}, {15.5, 5, 0, false}, {12, 5, 0, false},
          {9, 5, 1, false}, {20, -1, 1, true}, {20, 5, 0, false}}},
    };
    for (const Sequence &s : sequences) {
        // One element serves the whole sequence, because the expected output in the band between
        // the thresholds depends on the steps before. Reordering or removing a step changes what
        // later ones must show.
        Element e = bench.element(10, s.func).output(1, Kind::Bool).set(2, s.limit);
        int n = 0;
        for (const Step &st : s.steps) {
            SCOPED_TRACE(testing::Message() << s.func << " step " << ++n << " x " << st.x);
            e.set(1, st.x).set(3, st.hysteresis).call(100);
            EXPECT_EQ(e.out(1), st.out);
            // Checked on every step, so it also shows that the flag goes away with the first valid
            // hysteresis.
            EXPECT_EQ(e.paramError(), st.paramError);
        }
    }
}

TEST(HighLowAlarm, DeadBandDependsOnDirection)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(106));
    // In2 is the high limit 100, In3 the low limit 10 and In4 the dead band 5.
    Element e = bench.element(10, 106).output(1, Kind::Bool).set(2, 100).set(3, 10).set(4, 5);
    struct Step {
        double x, out, direction;
    };
    // Direction 1 means the value rose, 0 that it fell. Rising to 100 sets the alarm and falling
    // to 95 = 100 - 5 clears it, while 96 is still inside the band. At the low end falling to 10
    // sets it and rising to 15 = 10 + 5 clears it. The first step counts as rising because a new
    // element remembers 0.
    const Step steps[] = {
        {50, 0, 1},  {100, 1, 1}, {96, 1, 0}, {95, 0, 0}, {50, 0, 0},
        {10, 1, 0},  {14, 1, 1},  {15, 0, 1}, {15, 0, 1}, // no change keeps the direction
        {120, 1, 1}, {120, 1, 1}, {94, 0, 0},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n << " x " << s.x);
        e.set(1, s.x).call(100);
        EXPECT_EQ(e.out(1), s.out);
        // State 1 keeps the value for the next call, which compares its input with it to find the
        // direction in State 2.
        EXPECT_EQ(e.state(1), s.x);
        EXPECT_EQ(e.state(2), s.direction);
        EXPECT_FALSE(e.paramError());
    }
}

TEST(HighLowAlarm, InvalidLimitsFreezeTheAlarmButTrackTheValue)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(106));
    struct Case {
        double high, low, band;
        bool valid;
    };
    // Limits are valid when high - band > low + band and low is not negative. 21, 10, 5 gives 16 >
    // 15 and passes; 20, 10, 5 gives 15 > 15 and fails; 10, 10, 0 fails the same way. The row with
    // -10 has ample distance and is refused for its sign, while a low limit of 0 is accepted.
    const Case cases[] = {
        {100, -10, 5, false}, {20, 10, 5, false}, // 20 - 5 > 10 + 5 fails
        {21, 10, 5, true},    {10, 10, 0, false}, {100, 0, 5, true}, {100, kNaN, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.high << " " << c.low << " " << c.band);
        // The remembered value 50 lies below 1000 and above 12, so the first call rises and the
        // second falls. The alarm starts set, which makes a frozen output visible after the fall.
        Element e = bench.element(10, 106).output(1, Kind::Bool).setOut(1, 1).setState(1, 50).setStatus(4);
        e.set(2, c.high).set(3, c.low).set(4, c.band).set(1, 1000).call(100);
        // The parameter error is bit 8. Status bit 4 was set beforehand and has to survive, hence
        // 4 + 8 = 12 for invalid limits.
        EXPECT_EQ(e.status(), c.valid ? 4 : 12);
        EXPECT_EQ(e.state(1), 1000);
        EXPECT_EQ(e.state(2), 1);
        e.set(1, 12).call(100);
        EXPECT_EQ(e.state(2), 0);
        // Falling to 12 clears a valid alarm; an invalid one stays as it was.
        EXPECT_EQ(e.out(1), c.valid ? 0 : 1);
    }
}

TEST(DeviationAlarm, ComparesTheDeviationAsFloat)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(107));
    const double tiny = 0x1p-40; // far below the float spacing at 0.1
    struct Case {
        double in1, in2, upper, lower, before, out;
        bool paramError;
    };
    // The alarm is on when In1 - In2 reaches or passes a limit, so equality counts: 2 - 1 = 1
    // against limits 1 and 1 raises it. That is why rounding matters in the first two rows, where
    // the rounded difference lands on the upper and then on the lower limit. A NaN deviation
    // clears the alarm without an error.
    const Case cases[] = {
        // 0.1f - 2^-40 is below the upper limit 0.1f in double, but its float is the limit itself.
        {f32(0.1), tiny, 0.1, -0.1, 0, 1, false},
        {tiny, f32(0.1), 0.1, -0.1, 0, 1, false},
        {0.05, 0, 0.1, -0.1, 1, 0, false},
        {2, 1, 1, 1, 0, 1, false}, // equal limits are valid
        {1, 1, 0, 0, 0, 1, false},
        {kNaN, 0, 0.1, -0.1, 1, 0, false},
        // Upper below lower: flagged and held.
        {5, 0, -0.1, 0.1, 0, 0, true},
        {0, 0, -0.1, 0.1, 1, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in1 << " - " << c.in2 << " in " << c.lower << ".." << c.upper);
        Element e = bench.element(10, 107).output(1, Kind::Bool).setOut(1, c.before);
        e.set(1, c.in1).set(2, c.in2).set(3, c.upper).set(4, c.lower).call(100);
        EXPECT_EQ(e.out(1), c.out);
        EXPECT_EQ(e.paramError(), c.paramError);
    }
}

TEST(DeviationAlarmDelayed, TimesOutsideTheBandLatchesAndResets)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(168));
    // The set value is 10 and the permitted deviation 1, so 9 to 11 is inside the band.
    Element e = bench.element(10, 168).output(1, Kind::Bool).set(2, 10).set(3, 1);
    struct Step {
        double in1, delay, reset;
        double out, elapsed;
        bool paramError;
    };
    // Each call adds 500 ms while the input is outside, so a delay of 2 s is reached on the fourth
    // call. Going from 12 straight to 8 does not restart the timer, since both lie outside. A
    // reset of 1 clears alarm and timer even though the input is still outside, and timing begins
    // anew on the next call.
    const Step steps[] = {
        {12, 2, 0, 0, 500, false},  {12, 2, 0, 0, 1000, false}, {8, 2, 0, 0, 1500, false},
        {12, 2, 0, 1, 2000, false}, // fourth call outside the band
        {12, 2, 0, 1, 2000, false}, // the timer stops at the delay
        {11, 2, 0, 1, 0, false},    // on the band edge: inside, timer restarts, alarm latched
        {12, 2, 0, 1, 500, false},  {12, 2, 0.5, 1, 500, false}, // neither 0 nor 1: frozen
        {12, 2, 1, 0, 0, false},    {12, 2, 0, 0, 500, false},
        {12, -1, 0, 0, 500, true},  // negative delay: no timing
        {12, -1, 1, 0, 0, true},    // but the reset still works
        {12, 0, 0, 1, 0, false},    // no delay: the first call outside latches
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        e.set(1, s.in1).set(4, s.delay).set(5, s.reset).call(500);
        EXPECT_EQ(e.out(1), s.out);
        EXPECT_EQ(e.state(1), s.elapsed);
        EXPECT_EQ(e.paramError(), s.paramError);
    }
}

TEST(RateAlarms, AbsoluteRatePerSecond)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(112));
    struct Case {
        double previous, x, limit;
        std::uint16_t dt;
        double out;
    };
    // The rate is |x - previous| per second and must exceed the limit: a change of 1 in 100 ms is
    // 10 per second, which is above 9.9 but not above 10. An infinite rate likewise does not
    // exceed an infinite limit.
    const Case cases[] = {
        {10, 9, 9.9, 100, 1}, {10, 9, 10, 100, 0}, {9, 10, 9.9, 100, 1}, {9, 10, 10, 100, 0},
        {10, 10, -1, 100, 1}, // no change: rate 0 is above a negative limit
        {10, 11, 1e38, 0, 1}, {10, 11, kInf, 0, 0}, // dt 0: an infinite rate
        {10, 10, -1, 0, 0},   // dt 0 without change: NaN raises nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.x << " in " << c.dt << " ms, limit " << c.limit);
        Element e = bench.element(10, 112).output(1, Kind::Bool).setOut(1, 1 - c.out).setState(1, c.previous);
        e.set(1, c.x).set(2, c.limit).call(c.dt);
        EXPECT_EQ(e.out(1), c.out);
        // The new value is stored whatever the outcome, even when dt is 0, so the next call
        // measures from it.
        EXPECT_EQ(e.state(1), c.x);
    }
}

TEST(RateAlarms, RiseAndFallLimitsSeparately)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(166));
    Element e = bench.element(10, 166).output(1, Kind::Bool).output(2, Kind::Bool);
    struct Step {
        double x, rise, fall;
        double out1, out2;
        bool paramError;
    };
    // With 1000 ms per call the rate equals the difference between neighbouring x values. From 6
    // to 2 is a fall of 4, above 3; from 2 to 5 is a rise of exactly 3, which does not exceed 3.
    // In the last two steps x stands still, and the rate 0 exceeds a negative limit.
    const Step steps[] = {
        {6, 5, 3, 1, 0, false}, // from the 0 a new record holds
        {2, 5, 3, 0, 1, false}, {5, 3, 3, 0, 0, false}, {8, 3, 3, 0, 0, false}, // exactly the limit
        {8, -1, 3, 1, 0, true},                                                 // flagged, still evaluated
        {8, 5, -0.5, 0, 1, true},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n << " x " << s.x);
        e.set(1, s.x).set(2, s.rise).set(3, s.fall).call(1000);
        EXPECT_EQ(e.out(1), s.out1);
        EXPECT_EQ(e.out(2), s.out2);
        EXPECT_EQ(e.paramError(), s.paramError);
        EXPECT_EQ(e.state(1), s.x);
    }
}

TEST(RunningStatistics, MeanRunsOnlyWhileLinked)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(113));
    // This element is never called; the test writes its output directly to feed the link.
    Element source = bench.element(30, 102);
    Element e = bench.element(10, 113, 2).link(1, source);

    source.setOut(1, 4);
    e.set(4, 1).call(100);
    // The reset presets maximum and minimum to far values of opposite sign, so the next input
    // replaces both. The numbers are ±9999.99 as a float stores them. The linked value 4 is not
    // counted on this call.
    EXPECT_EQ(e.out(1), -9999.990234375);
    EXPECT_EQ(e.out(2), 9999.990234375);
    EXPECT_EQ(e.state(1), 0);
    EXPECT_EQ(e.state(2), 0);

    e.set(4, 0);
    for (double x : {3.0, 7.0, 5.0}) {
        source.setOut(1, x);
        e.call(100);
    }
    // Maximum, minimum and mean of 3, 7 and 5; State 1 is the count and State 2 the sum, so the
    // mean is 15 / 3.
    EXPECT_EQ(e.out(1), 7);
    EXPECT_EQ(e.out(2), 3);
    EXPECT_EQ(e.out(3), 5);
    EXPECT_EQ(e.state(1), 3);
    EXPECT_EQ(e.state(2), 15);

    // A constant input keeps the extremes going but not the mean.
    e.set(1, 9).call(100);
    // Setting a constant replaces the link. The mean stays at 5, but count and sum go back to 0,
    // so the old total is not continued.
    EXPECT_EQ(e.out(1), 9);
    EXPECT_EQ(e.out(2), 3);
    EXPECT_EQ(e.out(3), 5);
    EXPECT_EQ(e.state(1), 0);
    EXPECT_EQ(e.state(2), 0);

    // The reset leaves the mean.
    e.set(4, 1).call(100);
    EXPECT_EQ(e.out(1), -9999.990234375);
    EXPECT_EQ(e.out(3), 5);
}

TEST(FirstOutLatch, LatchesTheHighestFirstInputUntilReset)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(174));
    Element e = bench.element(10, 174, 2).output(1, Kind::Int);
    struct Step {
        std::vector<int> on; // inputs at 1.0, the others 0
        double reset;
        double out;
    };
    // With inputs 3 and 8 on together, 8 is latched, and a later input 2 does not displace it. The
    // reset acts at 1 but not at 0.5, so input 5 latches there.
    const Step steps[] = {
        {{}, 0, 0},    {{3, 8}, 0, 8}, {{2}, 0, 8},   {{}, 0, 8}, {{}, 1, 0},
        {{5}, 1, 0},   // a reset call examines the inputs first, so it never latches
        {{5}, 0.5, 5}, {{}, 1, 0},     {{10}, 0, 10}, {{}, 1, 0},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        // Inputs keep their values between steps, so all ten are cleared before the listed ones
        // are switched on.
        for (int k = 1; k <= 10; ++k)
            e.set(k, 0);
        for (int k : s.on)
            e.set(k, 1);
        e.set(11, s.reset).call(100);
        EXPECT_EQ(e.out(1), s.out);
    }
    // An input at 0.5 is not on.
    e.set(10, 0).set(4, 0.5).set(11, 0).call(100);
    EXPECT_EQ(e.out(1), 0);
}
