// Continuous control blocks through their plug-ins over many calls: lags against their analytic
// responses, the delay line, rate and ramp limits, integrator, differentiator, switches and the
// stateless shapers.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

::testing::AssertionResult same(double got, double want)
{
    if ((std::isnan(got) && std::isnan(want)) || (got == want && std::signbit(got) == std::signbit(want)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

TEST(ContinuousShapers, LimiterDeadZoneAndDeviationDeadZone)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(111));
    ASSERT_TRUE(bench.load(175));
    ASSERT_TRUE(bench.load(146));
    struct Limit {
        double in, hi, lo;
        double out; // from -99
        bool error;
    };
    const Limit limits[] = {
        {12, 10, 0, 10, false}, {-1, 10, 0, 0, false}, {5, 10, 0, 5, false}, {10, 10, 0, 10, false},
        {-0.0, 10, 0.0, 0.0, false}, // the lower test comes first: the limit, not the input
        {nan, 10, 0, nan, false},
        {5, 0, 10, -99, true},       // inverted: held and reported
        {5, nan, 0, -99, false},     // a NaN limit holds without report
        {5, 5, 5, 5, false},
    };
    for (const Limit &c : limits) {
        SCOPED_TRACE(::testing::Message() << "limiter " << c.in << " in " << c.lo << ".." << c.hi);
        Element e = bench.element(10, 111).set(1, c.in).set(2, c.hi).set(3, c.lo).setOut(1, -99).call();
        EXPECT_TRUE(same(e.out(1), c.out));
        EXPECT_EQ(e.paramError(), c.error);
    }

    struct Zone {
        double in, upper, lower, out; // from -99
    };
    const Zone zones[] = {
        {7, 5, -5, 2}, {-7, 5, -5, -2}, {3, 5, -5, 0}, {5, 5, -5, 0}, {-5, 5, -5, 0},
        {3, 1, 5, -2}, // inverted bounds: the lower test is later and wins
        {nan, 5, -5, -99},
    };
    for (const Zone &c : zones) {
        SCOPED_TRACE(::testing::Message() << "dead zone " << c.in);
        Element e = bench.element(10, 175).set(1, c.in).set(2, c.upper).set(3, c.lower).setOut(1, -99).call();
        EXPECT_TRUE(same(e.out(1), c.out));
    }

    struct Deviation {
        double meas, ref;
        double out1, alarm, high, low; // from -99, 7, 7, 7
    };
    // Limits ±10, dead band 1, alarm margin 2, unit gains.
    const Deviation deviations[] = {
        {11, 0, 10, 0, 0, 0}, {13, 0, 10, 1, 1, 0}, {12, 0, 10, 0, 0, 0}, {5, 0, 4, 0, 0, 0},
        {1, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0}, {0, 5, -4, 0, 0, 0}, {0, 11, -10, 0, 0, 0},
        {0, 12.5, -10, 1, 0, 1}, {10.5, 0, 9.5, 0, 0, 0}, {nan, 0, -99, 0, 0, 0},
    };
    for (const Deviation &c : deviations) {
        SCOPED_TRACE(::testing::Message() << "deviation " << c.meas << " - " << c.ref);
        Element e = bench.element(10, 146, 2)
                        .set(1, c.meas).set(2, c.ref).set(3, 10).set(4, -10).set(5, 1).set(6, 2)
                        .set(7, 1).set(8, 0).set(9, 1).set(10, 0)
                        .setOut(1, -99).setOut(2, 7).setOut(3, 7).setOut(4, 7)
                        .call();
        EXPECT_TRUE(same(e.out(1), c.out1));
        EXPECT_EQ(e.out(2), c.alarm);
        EXPECT_EQ(e.out(3), c.high);
        EXPECT_EQ(e.out(4), c.low);
    }
    // Gains and offsets: (2 × 3 + 1) − (1 × 2 − 1) = 6.
    Element e = bench.element(10, 146, 2)
                    .set(1, 2).set(2, 1).set(3, 10).set(4, -10).set(5, 1).set(6, 2)
                    .set(7, 3).set(8, 1).set(9, 2).set(10, -1)
                    .call();
    EXPECT_EQ(e.out(1), 5.0);
}

TEST(ContinuousShapers, ProductAndRatio)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(147));
    ASSERT_TRUE(bench.load(148));
    EXPECT_EQ(bench.element(10, 147).set(1, -2.5).set(2, 4).call().out(1), -10.0);
    struct Case {
        double value, factor, divisor, multiplier, out;
        bool error;
    };
    const Case cases[] = {
        {3, 4, 2, 5, 30, false}, {3, 4, 0, 5, -99, true}, {3, 4, 2, 0, -99, true}, {3, 4, -2, 5, -99, true},
        {3, 4, nan, 5, -99, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "divisor " << c.divisor << " multiplier " << c.multiplier);
        Element e = bench.element(10, 148).set(1, c.value).set(2, c.factor).set(3, c.divisor).set(4, c.multiplier)
                        .setOut(1, -99).call();
        EXPECT_EQ(e.out(1), c.out);
        EXPECT_EQ(e.paramError(), c.error);
    }
}

TEST(FirstOrderLag, StepResponseConvergesToTheAnalyticCurve)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(141));
    const double T = 2.0, x = 10.0;
    const std::uint16_t dt = 100;
    Element e = bench.element(10, 141).set(1, x).set(2, T).set(3, 1.0);
    const double r = T * 1000 / (T * 1000 + dt); // per-call factor of the remaining distance
    for (int n = 1; n <= 400; ++n) {
        e.call(dt);
        const double discrete = x * (1 - std::pow(r, n));
        const double continuous = x * (1 - std::exp(-n * dt / (T * 1000)));
        ASSERT_NEAR(e.out(1), discrete, 2e-4) << "call " << n;
        ASSERT_NEAR(e.out(1), continuous, 0.01 * x) << "call " << n;
        ASSERT_EQ(e.state(1), e.out(1));
    }
    EXPECT_NEAR(e.out(1), x, 1e-5);
    EXPECT_FALSE(e.paramError());
}

TEST(FirstOrderLag, FollowModeZeroTimeAndBadParameters)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(141));
    // Follow mode copies the input and leaves the filter value where it was, so the filter
    // resumes from the last input with the step taken against that old value.
    Element e = bench.element(10, 141).set(1, 10).set(2, 1).set(3, 0.0).setState(1, 4).call(1000);
    EXPECT_EQ(e.out(1), 10.0);
    EXPECT_EQ(e.state(1), 4.0);
    e.set(3, 1.0).call(1000);
    EXPECT_EQ(e.out(1), 13.0); // 10 + (10 - 4) × 1000 / 2000
    EXPECT_EQ(e.state(1), 13.0);

    // Time 0: the output is the input; the filter value takes the step of a zero time.
    e = bench.element(10, 141).set(1, 10).set(2, 0).set(3, 1.0).setOut(1, 3).setState(1, 2).call(100);
    EXPECT_EQ(e.out(1), 10.0);
    EXPECT_EQ(e.state(1), 11.0);
    e = bench.element(10, 141).set(1, 10).set(2, 0).set(3, 1.0).setOut(1, 3).setState(1, 2).call(0);
    EXPECT_EQ(e.out(1), 10.0);
    EXPECT_TRUE(std::isnan(e.state(1)));

    // Another mode writes nothing.
    e = bench.element(10, 141).set(1, 10).set(2, 1).set(3, 2).setOut(1, 3).setState(1, 2).call(100);
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(e.state(1), 2.0);

    // A negative time is reported; the output follows the input.
    e = bench.element(10, 141).set(1, 10).set(2, -1).set(3, 1.0).setOut(1, 3).setState(1, 2).call(100);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 10.0);
    EXPECT_EQ(e.state(1), 2.0);
}

TEST(FirstOrderLag, ForcedOutputIsWhereTheFilterGoesOn)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(141));
    Element e = bench.element(10, 141).set(1, 10).set(2, 1).set(3, 1.0);
    e.setForce(1, 6).setStatus(1).call(1000);
    EXPECT_EQ(e.out(1), 6.0);
    EXPECT_EQ(e.state(1), 5.0); // the filter's own step from 0
    e.setStatus(0).call(1000);
    EXPECT_EQ(e.out(1), 8.5); // 6 + (10 - 5) / 2
}

TEST(LeadLag, StepResponseConvergesToTheAnalyticCurve)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(142));
    const double lagT = 2.0, leadT = 4.0, x = 10.0;
    const std::uint16_t dt = 100;
    Element e = bench.element(10, 142).set(1, x).set(2, lagT).set(3, leadT).set(4, 1.0);
    const double d = lagT * 1000 + dt;
    const double first = x * (dt + leadT * 1000) / d; // the lead's kick in the call of the step
    const double r = lagT * 1000 / d;
    for (int n = 1; n <= 400; ++n) {
        e.call(dt);
        const double discrete = x + (first - x) * std::pow(r, n - 1);
        // The continuous response 1 + (Tlead/Tlag − 1) e^(−t/Tlag), sampled one call late.
        const double continuous = x * (1 + (leadT / lagT - 1) * std::exp(-(n - 1) * dt / (lagT * 1000)));
        ASSERT_NEAR(e.out(1), discrete, 2e-4) << "call " << n;
        ASSERT_NEAR(e.out(1), continuous, 0.05 * x) << "call " << n;
        ASSERT_EQ(e.state(1), x);
        ASSERT_EQ(e.state(2), e.out(1));
    }
    EXPECT_NEAR(e.out(1), x, 1e-5);
}

TEST(LeadLag, FollowModeAndFrozenOnBadTimes)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(142));
    Element e = bench.element(10, 142).set(1, 7).set(2, 1).set(3, 1).set(4, 0.0).setOut(1, 1).setState(1, 2).setState(2, 3).call(100);
    EXPECT_EQ(e.out(1), 7.0);
    EXPECT_EQ(e.state(1), 7.0);
    EXPECT_EQ(e.state(2), 7.0);
    for (double lag : {-1.0, 1.0, nan}) {
        const double lead = lag == 1.0 ? -1.0 : 1.0;
        SCOPED_TRACE(::testing::Message() << "lag " << lag << " lead " << lead);
        e = bench.element(10, 142).set(1, 7).set(2, lag).set(3, lead).set(4, 0.0).setOut(1, 1).setState(1, 2).setState(2, 3).call(100);
        EXPECT_EQ(e.paramError(), !std::isnan(lag));
        EXPECT_EQ(e.out(1), 1.0);
        EXPECT_EQ(e.state(1), 2.0);
        EXPECT_EQ(e.state(2), 3.0);
    }
}

TEST(RateLimiter, LimitsRiseAndFallPerMinute)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(143));
    Element e = bench.element(10, 143).set(2, 60).set(3, 120).set(4, 1.0).setOut(1, 0);
    struct Step {
        double in, mode, out;
    };
    const Step steps[] = {
        {100, 1, 1}, {100, 1, 2}, {1.5, 1, 1.5}, {-3, 1, -0.5}, {-3, 1, -2.5}, {-3, 1, -3},
        {-3, 1, -3},                // at the input: the falling branch lands on it
        {50, 0, 50}, {-50, 0, -50}, // follow
        {0, 2, -50},                // another mode holds
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        e.set(1, steps[i].in).set(4, steps[i].mode).call(1000);
        EXPECT_EQ(e.out(1), steps[i].out);
    }
    // A large rate is cut at the target, not carried past it.
    e = bench.element(10, 143).set(1, 100).set(2, 12000).set(3, 0).set(4, 1.0).setOut(1, 0).call(1000);
    EXPECT_EQ(e.out(1), 100.0);
    // A negative rate stops limiting; follow mode still works.
    e = bench.element(10, 143).set(1, 100).set(2, -1).set(3, 0).set(4, 1.0).setOut(1, 4).call(1000);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 4.0);
    e.set(4, 0.0).call(1000);
    EXPECT_EQ(e.out(1), 100.0);
}

TEST(PeriodAverage, MeanOfEachPeriod)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(144));
    Element e = bench.element(10, 144, 2).set(2, 1).set(3, 0.0).setOut(1, -1);
    struct Step {
        double in, run;
        double out, elapsed, sum, count;
    };
    const Step steps[] = {
        {2, 0, -1, 500, 2, 1}, {4, 0, 3, 0, 0, 0},
        {6, 0, 3, 500, 6, 1}, {10, 0, 8, 0, 0, 0},
        {5, 0, 8, 500, 5, 1}, {9, 1, 8, 0, 0, 0},    // reset clears the sums, keeps the mean
        {9, 0.5, 8, 0, 0, 0},                        // neither run nor reset: frozen
        {1, 0, 8, 500, 1, 1}, {2, 0, 1.5, 0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        e.set(1, steps[i].in).set(3, steps[i].run).call(500);
        EXPECT_EQ(e.out(1), steps[i].out);
        EXPECT_EQ(e.state(1), steps[i].elapsed);
        EXPECT_EQ(e.state(2), steps[i].sum);
        EXPECT_EQ(e.state(3), steps[i].count);
    }
}

TEST(DeadTime, SampleReachesTheOutputAtTheSeventhShift)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(145));
    // 150 ms > 100 ms: every call shifts.
    Element e = bench.element(10, 145, 5).set(2, 1);
    for (int n = 1; n <= 30; ++n) {
        e.set(1, n).call(150);
        ASSERT_EQ(e.out(1), n > 7 ? n - 7 : 0) << "call " << n;
        ASSERT_EQ(e.state(9), n);
        ASSERT_EQ(e.state(8), n);
        ASSERT_EQ(e.state(10), 0.0);
    }
    EXPECT_FALSE(e.paramError());

    // 100 ms is not more than 100 ms: a shift every second call, the time kept in the fifth record.
    e = bench.element(10, 145, 5).set(2, 1);
    for (int n = 1; n <= 30; ++n) {
        e.set(1, n).call(100);
        const int shifts = n / 2;
        ASSERT_EQ(e.state(10), n % 2 ? 100.0 : 0.0) << "call " << n;
        ASSERT_EQ(e.out(1), shifts > 7 ? 2 * (shifts - 7) : 0) << "call " << n;
    }

    // A negative delay is reported and every call shifts.
    e = bench.element(10, 145, 5).set(2, -1);
    for (int n = 1; n <= 9; ++n)
        e.set(1, n).call(0);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 2.0);
}

TEST(Integrator, IntegratesBetweenItsLimits)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(149));
    // 1 over 2 s at 100 ms: 0.05 per call, up to 1.
    Element e = bench.element(10, 149).set(1, 1).set(2, 2).set(3, 1).set(4, 0).setOut(1, 0);
    double previous = 0;
    for (int n = 1; n <= 25; ++n) {
        e.call(100);
        if (n < 20) {
            ASSERT_NEAR(e.out(1), 0.05 * n, 1e-5) << n;
            ASSERT_GT(e.out(1), previous);
        }
        previous = e.out(1);
    }
    EXPECT_EQ(e.out(1), 1.0);
    e.set(1, -4).run(3, 1000);
    EXPECT_EQ(e.out(1), 0.0);
    e.set(1, 1).call(1000);
    EXPECT_EQ(e.out(1), 0.5);
    e.set(5, 1.0).call(1000);
    EXPECT_EQ(e.out(1), 0.0);

    struct Case {
        double hi, lo, time, out;
        bool error;
    };
    // Equal limits pin the output without report; inverted ones are reported and the lower wins.
    const Case cases[] = {{3, 3, 2, 3, false}, {0, 5, 2, 5, true}, {10, -10, 0, 2, false}, {10, -10, -1, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hi << "/" << c.lo << " time " << c.time);
        e = bench.element(10, 149).set(1, 1).set(2, c.time).set(3, c.hi).set(4, c.lo).setOut(1, 2).call(1000);
        EXPECT_EQ(e.out(1), c.out);
        EXPECT_EQ(e.paramError(), c.error);
    }
}

TEST(Derivative, RampGivesGainTimesSlopeTimesTimeConstant)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(150));
    // Gain 2, time constant 1 s, input rising 5 per second: the output settles at 2 × 5 × 1 = 10.
    Element e = bench.element(10, 150).set(2, 2).set(3, 1).set(4, 1);
    for (int n = 1; n <= 200; ++n) {
        e.set(1, 0.5 * n).call(100);
        const double discrete = 10 * (1 - std::pow(1000.0 / 1100, n));
        ASSERT_NEAR(e.out(1), discrete, 1e-3) << n;
    }
    EXPECT_NEAR(e.out(1), 10, 1e-4);
    // Off: 0, and the previous input is still taken.
    e.set(1, 500).set(4, 0.0).call(100);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.state(1), 500.0);
    e.set(4, 1).call(100);
    EXPECT_EQ(e.out(1), 0.0);
}

TEST(Derivative, ZeroTimeConstantAndBadOne)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(150));
    struct Case {
        double in, prev, gain, time;
        std::uint16_t dt;
        double out;
        bool error;
    };
    const Case cases[] = {
        {3, 2, 2, 0, 100, 0.02, false}, {3, 2, 2, 0, 0, inf, false}, {2, 2, 2, 0, 0, nan, false},
        {3, 2, 2, -1, 100, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << " after " << c.prev << " dt " << c.dt);
        Element e = bench.element(10, 150).set(1, c.in).set(2, c.gain).set(3, c.time).set(4, 1).setOut(1, 5).setState(1, c.prev).call(c.dt);
        EXPECT_TRUE(same(e.out(1), static_cast<double>(static_cast<float>(c.out))));
        EXPECT_EQ(e.paramError(), c.error);
        EXPECT_EQ(e.state(1), c.in);
    }
}

TEST(DeviationSwitch, OutputsDropAfterTheReleaseTimeInsideTheBand)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(153));
    // Threshold 5, release 2 s, 1 s per call.
    Element e = bench.element(10, 153).set(2, 0).set(4, 5).set(5, 2);
    struct Step {
        double value, reset;
        double high, low, highTimer, lowTimer;
    };
    const Step steps[] = {
        {5, 0, 0, 0, 0, 0}, {6, 0, 1, 0, 0, 0},
        {5, 0, 1, 0, 1000, 0}, {7, 0, 1, 0, 1000, 0}, // out again: the timer keeps its count
        {0, 0, 0, 0, 0, 0},                           // 2 s inside in total: released
        {-6, 0, 0, 1, 0, 0}, {-5, 0, 0, 1, 0, 1000},
        {9, 0, 1, 0, 0, 0},                           // high set, low released by the same call
        {-9, 0, 1, 1, 1000, 0},
        {0, 1, 0, 0, 0, 0},                           // reset clears both at once
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        e.set(1, steps[i].value).set(3, steps[i].reset).call(1000);
        EXPECT_EQ(e.out(1), steps[i].high);
        EXPECT_EQ(e.out(2), steps[i].low);
        EXPECT_EQ(e.state(1), steps[i].highTimer);
        EXPECT_EQ(e.state(2), steps[i].lowTimer);
    }
    // No release time: reported, outputs hold, the reset still works.
    e.set(5, 0).set(3, 0).set(1, 20).call(1000);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 0.0);
    e.setOut(1, 1).set(3, 1).call(1000);
    EXPECT_EQ(e.out(1), 0.0);
}

TEST(MotorPotentiometer, RaisesLowersWithinLimitsAndFollowsForcing)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(154));
    // Base 10, limits 0..20, 60 per minute: 1 per second.
    Element e = bench.element(10, 154, 2).set(4, 10).set(5, 20).set(6, 0).set(7, 60);
    struct Step {
        double raise, lower, reset;
        double out, offset;
    };
    const Step steps[] = {
        {1, 0, 0, 11, 1}, {1, 0, 0, 12, 2}, {1, 1, 0, 12, 2}, {0, 1, 0, 11, 1},
        {1, 0, 1, 10, 0},
        {1, 0, 0, 11, 1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i + 1);
        e.set(1, steps[i].raise).set(2, steps[i].lower).set(3, steps[i].reset).call(1000);
        EXPECT_EQ(e.out(1), steps[i].out);
        EXPECT_EQ(e.state(1), steps[i].offset);
    }
    // At the upper limit the offset stays at the limit, so lowering moves down at once.
    e.set(1, 1).set(2, 0).run(15, 1000);
    EXPECT_EQ(e.out(1), 20.0);
    EXPECT_EQ(e.state(1), 10.0);
    e.set(1, 0).set(2, 1).call(1000);
    EXPECT_EQ(e.out(1), 19.0);
    // A base change moves the output with it.
    e.set(2, 0).set(4, 5).call(1000);
    EXPECT_EQ(e.out(1), 14.0);

    // Forced: the offset is taken from the force value, but only while the word is exactly 1.
    e.set(4, 10).setForce(1, 15).setStatus(1 | 4).call(1000);
    EXPECT_EQ(e.state(1), 9.0);
    e.setStatus(1).call(1000);
    EXPECT_EQ(e.state(1), 5.0);
    // The parameter-error bit is updated first: a stale one does not hide the force.
    e.setStatus(1 | 8).setForce(1, 16).call(1000);
    EXPECT_EQ(e.state(1), 6.0);
    e.setStatus(0).set(1, 1).call(1000);
    EXPECT_EQ(e.out(1), 17.0);

    // Bad parameters: a negative rate stops moving but the limits still apply.
    e.set(7, -1).set(5, 15).call(1000);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(1), 15.0);
    e.set(7, 60).set(6, 16).call(1000);
    EXPECT_TRUE(e.paramError());
}

TEST(UnitDelay, OutputsThePreviousInputAsFloat32)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(159));
    Element e = bench.element(10, 159).input(1, Kind::Int);
    const int inputs[] = {3, 16777217, -5, 0};
    double previous = 0;
    for (int in : inputs) {
        e.set(1, in).call();
        EXPECT_EQ(e.out(1), previous);
        previous = static_cast<double>(static_cast<float>(in));
    }
    e = bench.element(10, 159).set(1, 0.1).run(2, 0);
    EXPECT_EQ(e.out(1), static_cast<double>(0.1f));
}

} // namespace
