// Signal selection blocks through their plug-ins: largest/smallest/middle of three, the two-way
// selectors with and without ramp and tracking, and the dual redundant-signal selector.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

using namespace station;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Same value, NaN equal to NaN and -0.0 told from 0.0.
::testing::AssertionResult same(double got, double want)
{
    if ((std::isnan(got) && std::isnan(want)) || (got == want && std::signbit(got) == std::signbit(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

TEST(SignalSelection, LargestSmallestAndMiddleOfThree)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(108));
    ASSERT_TRUE(bench.load(109));
    ASSERT_TRUE(bench.load(110));
    struct Case {
        double a, b, c;
        double max, maxState, min, minState, median;
    };
    const Case cases[] = {
        {3, 7, 5, 7, 7, 3, 3, 5},
        {5, 5, 1, 5, 5, 1, 5, 5},
        {1, 2, 3, 3, 2, 1, 1, 2},
        {3, 2, 1, 3, 3, 1, 2, 2},
        // Ties go to the earlier input: the sign of zero shows which one won.
        {-0.0, 0.0, -5, -0.0, -0.0, -5, -0.0, -0.0},
        {0.0, -0.0, 5, 5, 0.0, 0.0, 0.0, 0.0},
        {-0.0, 0.0, 0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
        // A NaN loses every comparison, so where it stands decides what comes out.
        {nan, 5, 3, 5, 5, 3, 5, 3},
        {5, nan, 3, 3, nan, 3, nan, 3},
        {5, 3, nan, nan, 5, nan, 3, nan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " " << c.b << " " << c.c);
        Element mx = bench.element(10, 108).set(1, c.a).set(2, c.b).set(3, c.c).call();
        Element mn = bench.element(20, 109).set(1, c.a).set(2, c.b).set(3, c.c).call();
        Element md = bench.element(30, 110).set(1, c.a).set(2, c.b).set(3, c.c).call();
        EXPECT_TRUE(same(mx.out(1), c.max));
        EXPECT_TRUE(same(mx.state(1), c.maxState));
        EXPECT_TRUE(same(mn.out(1), c.min));
        EXPECT_TRUE(same(mn.state(1), c.minState));
        EXPECT_TRUE(same(md.out(1), c.median));
    }
}

TEST(SignalSelection, MedianKeepsItsScratchStatesInsideTheCall)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(110));
    // The record after the element is another element's: the partial results beyond the
    // element's one record must not reach it.
    Element md = bench.element(30, 110).set(1, 3).set(2, 7).set(3, 5);
    Element next = bench.element(31, 110).setState(1, 11).setState(2, 12).setOut(1, 13);
    unsigned char before[rec::size];
    std::memcpy(before, next.record(), rec::size);
    md.call();
    EXPECT_EQ(md.out(1), 5.0);
    EXPECT_EQ(md.state(1), 7.0); // max(In1, In2)
    EXPECT_EQ(md.state(2), 7.0); // max(In2, In3)
    EXPECT_EQ(std::memcmp(before, next.record(), rec::size), 0);
}

TEST(SignalSelection, Select2TakesOnlyExactSelectors)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(156));
    struct Case {
        double selector, out;
    };
    const Case cases[] = {{1.0, 20}, {0.0, 10}, {-0.0, 10}, {0.5, -1}, {2.0, -1}, {nan, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        Element e = bench.element(10, 156).set(1, 10).set(2, 20).set(3, c.selector).setOut(1, -1).call();
        EXPECT_EQ(e.out(1), c.out);
    }
}

struct RampStep {
    double in1, in2, selector;
    double out;
};

void runSteps(Element &e, const RampStep *steps, std::size_t n, std::uint16_t dt)
{
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        e.set(1, steps[i].in1).set(2, steps[i].in2).set(3, steps[i].selector).call(dt);
        EXPECT_EQ(e.out(1), steps[i].out);
    }
}

TEST(SignalSelection, RampedSwitchRampsToTheSelectedSourceAndStops)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(157));
    Element e = bench.element(10, 157).set(4, 2).set(5, 3).setOut(1, 0);
    const RampStep steps[] = {
        {1, 10, 1.0, 2}, {1, 10, 1.0, 4}, {1, 10, 1.0, 6}, {1, 10, 1.0, 8}, {1, 10, 1.0, 10},
        {1, 10, 1.0, 10},
        // The target reached, a change of the source is followed at the ramp rate only.
        {1, 15, 1.0, 12}, {1, 11, 1.0, 11},
        // Back to source 0 at 3 per second, cut at the target.
        {1, 11, 0.0, 8}, {1, 11, 0.0, 5}, {1, 11, 0.0, 2}, {1, 11, 0.0, 1}, {1, 11, 0.0, 1},
        // Any other selector holds.
        {1, 11, 0.5, 1}, {1, 11, nan, 1},
    };
    runSteps(e, steps, std::size(steps), 1000);
    EXPECT_FALSE(e.paramError());

    // A rate of 0 toward the selected source freezes the output.
    e.set(5, 0);
    const RampStep frozen[] = {{1, 11, 1.0, 3}, {-50, 11, 0.0, 3}, {-50, 11, 0.0, 3}};
    runSteps(e, frozen, std::size(frozen), 1000);
}

TEST(SignalSelection, RampedSwitchNegativeRateStopsEverything)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(157));
    for (double selector : {0.0, 1.0}) {
        Element e = bench.element(10, 157).set(1, 0).set(2, 10).set(3, selector).set(4, 2).set(5, -1).setOut(1, 4);
        e.run(3, 1000);
        EXPECT_TRUE(e.paramError());
        EXPECT_EQ(e.out(1), 4.0);
        e.set(5, 1).call(1000);
        EXPECT_FALSE(e.paramError());
        EXPECT_NE(e.out(1), 4.0);
    }
}

TEST(SignalSelection, RampedSwitchGoesOnFromAForcedValue)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(157));
    Element e = bench.element(10, 157).set(1, 0).set(2, 100).set(3, 1.0).set(4, 1).set(5, 1).setOut(1, 0);
    e.setForce(1, 50).setStatus(1).run(3, 1000);
    EXPECT_EQ(e.out(1), 50.0);
    e.setStatus(0).call(1000);
    EXPECT_EQ(e.out(1), 51.0);
}

TEST(SignalSelection, TrackingRampedSwitchFollowsTheSourceWhileClosingTheGap)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(158));
    Element e = bench.element(10, 158).set(4, 1).set(5, 1).setOut(1, 0);
    // On source 0 at its value; the first call records the sources.
    e.set(1, 0).set(2, 10).set(3, 0.0).call(1000);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.state(2), 10.0);
    // Switched to source 1, ten units away and rising by 0.5 per call: the gap closes by 1 per call.
    e.set(3, 1.0);
    for (int n = 1; n <= 14; ++n) {
        SCOPED_TRACE(n);
        const double in2 = 10 + 0.5 * n;
        e.set(2, in2).call(1000);
        EXPECT_EQ(e.out(1), in2 - (n < 10 ? 10 - n : 0));
    }
    // At the target a jump of the source is followed at once, in both directions.
    e.set(2, 20).call(1000);
    EXPECT_EQ(e.out(1), 20.0);
    e.set(2, 23).call(1000);
    EXPECT_EQ(e.out(1), 23.0);
    e.set(2, 13).call(1000);
    EXPECT_EQ(e.out(1), 13.0);
}

TEST(SignalSelection, TrackingRampedSwitchWithANegativeRateStillRecordsAndFollowsForcing)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(158));
    Element e = bench.element(10, 158).set(1, 3).set(2, 10).set(3, 1.0).set(4, -1).set(5, 1).setOut(1, 5);
    e.call(1000);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 5.0);
    EXPECT_EQ(e.state(1), 3.0);
    EXPECT_EQ(e.state(2), 10.0);
    // Valid again: only the change of source 1 since that call is added, then one step.
    e.set(4, 1).set(2, 12).call(1000);
    EXPECT_FALSE(e.paramError());
    EXPECT_EQ(e.out(1), 8.0);
}

TEST(SignalSelection, DualSignalSelectorFlagsDeviationAndModes)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(177));
    struct Case {
        double a, badA, b, badB, mode, limit;
        double out1, out2; // from Out1 = -1, Out2 = 7
    };
    const Case cases[] = {
        {10, 1, 12, 1, 0, 5, -1, 1},       // both bad: alarm, Out1 holds
        {10, 1, 12, 0, 0, 0.1, 12, 0},     // A bad: B whatever the deviation
        {10, 0, 12, 1, 0, 0.1, 10, 0},     // B bad: A
        {10, 0, 12, 0, 0, 1, -1, 1},       // deviation 2 beyond 1
        {10, 0, 12, 0, 0, 2, 11, 0},       // exactly at the limit is good
        {10, 0, 12, 0, 1, 5, 10, 0},
        {10, 0, 12, 0, 2, 5, 12, 0},
        {4, 0, 9, 0, 3, 5, 9, 0},
        {10, 0, 12, 0, 4, 5, 10, 0},
        {10, 0, 12, 0, 5, 5, 12, 0},
        {10, 0, 12, 0, 6, 5, -1, 0},       // unknown mode: no alarm, Out1 holds
        {10, 0, 12, 0, nan, 5, -1, 0},
        {10, 0, 12, 0, 0, nan, 11, 0},     // a NaN limit is never below the deviation
        {nan, 0, 12, 0, 0, 5, nan, 0},
        {10, 0.5, 12, 0, 0, 5, -1, 7},     // flags neither 0 nor 1: both outputs hold
        {10, 0, 12, nan, 0, 5, -1, 7},
        {10, -0.0, 12, 0, 0, 5, 11, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.badA << " " << c.badB << " mode " << c.mode << " limit " << c.limit);
        Element e = bench.element(10, 177)
                        .set(1, c.a).set(2, c.badA).set(3, c.b).set(4, c.badB).set(5, c.mode).set(6, c.limit)
                        .setOut(1, -1).setOut(2, 7)
                        .call();
        EXPECT_TRUE(same(e.out(1), c.out1));
        EXPECT_EQ(e.out(2), c.out2);
    }
}

TEST(SignalSelection, DualSignalSelectorKeepsTheLastGoodValueThroughAnAlarm)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(177));
    Element e = bench.element(10, 177).set(2, 0).set(4, 0).set(5, 0).set(6, 1).setOut(1, 0);
    e.set(1, 10).set(3, 10.5).call();
    EXPECT_EQ(e.out(1), 10.25);
    e.set(1, 10).set(3, 30).call();
    EXPECT_EQ(e.out(1), 10.25);
    EXPECT_EQ(e.out(2), 1.0);
    e.set(3, 11).call();
    EXPECT_EQ(e.out(1), 10.5);
    EXPECT_EQ(e.out(2), 0.0);
}

} // namespace
