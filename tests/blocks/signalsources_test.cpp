// Signal source blocks through their plug-in files: constants, and generators whose time is the sum of dt.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {
constexpr double kPiDecimal = 3.1415926;
}

TEST(SignalSources, ConstantsAreWrittenInEveryCall)
{
    struct Case {
        unsigned funcNo;
        double expected;
    };
    const Case cases[] = {{211, 1.0}, {214, 0.0}, {215, 3.3999999521443642e38}};
    BlockBench bench;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.funcNo);
        ASSERT_TRUE(bench.load(c.funcNo));
        Element e = bench.element(c.funcNo, c.funcNo).setOut(1, 7.0);
        e.call();
        EXPECT_EQ(e.out(1), c.expected);
        e.setOut(1, -5.0).call();
        EXPECT_EQ(e.out(1), c.expected);
    }
}

TEST(SignalSources, PulseGeneratorCountsItsPhasesInDt)
{
    struct Case {
        const char *what;
        double high, low; // seconds
        std::uint16_t dt;
        std::vector<double> out, state; // after each call, from Out1 = 0, State1 = 0
    };
    const Case cases[] = {
        {"1 s high, 2 s low, 500 ms calls", 1, 2, 500,
         {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0},
         {500, 1000, 1500, 0, 500, 0, 500, 1000, 1500, 0, 500, 0, 500}},
        {"the excess over a phase is dropped", 1, 1, 700,
         {0, 1, 1, 0, 0, 1}, {700, 0, 700, 0, 700, 0}},
        {"a phase shorter than dt still lasts one call", 0.1, 0.1, 500,
         {1, 0, 1, 0}, {0, 0, 0, 0}},
        {"no high time: the output never shows 1", 0, 1, 500,
         {0, 0, 0, 0, 0}, {500, 0, 500, 0, 500}},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(213));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = bench.element(1, 213).output(1, Kind::Bool).set(1, 1).set(2, c.high).set(3, c.low);
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            SCOPED_TRACE(i + 1);
            e.call(c.dt);
            EXPECT_EQ(e.out(1), c.out[i]);
            EXPECT_EQ(e.state(1), c.state[i]);
        }
    }

    // Turned off in the high phase: output and time drop to 0 at once, and it restarts low.
    Element e = bench.element(1, 213).output(1, Kind::Bool).set(1, 1).set(2, 1).set(3, 2).run(5, 500);
    ASSERT_EQ(e.out(1), 1.0);
    e.set(1, 0).call(500);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.state(1), 0.0);
    e.set(1, 1).run(3, 500);
    EXPECT_EQ(e.out(1), 0.0);
    e.call(500);
    EXPECT_EQ(e.out(1), 1.0);

    // Both guards failing (no high time, low time of 99999.9 s or more): frozen, even when off.
    Element frozen = bench.element(1, 213).output(1, Kind::Bool).set(1, 0).set(2, 0).set(3, 100000);
    frozen.setOut(1, 1).setState(1, 123).run(3, 500);
    EXPECT_EQ(frozen.out(1), 1.0);
    EXPECT_EQ(frozen.state(1), 123.0);
}

TEST(SignalSources, SineGeneratorUsesTheTimeBeforeItsAdvance)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(221));
    // Period 1 s, amplitude 2, no phase, 250 ms calls; pi is the decimal 3.1415926, so the half
    // period gives 2 sin(3.1415926), about 1.07e-7, not 0.
    Element e = bench.element(1, 221).set(1, 1).set(2, 2).set(3, 0);
    const double quarters[] = {0, 0.5, 1, 1.5, 0, 0.5, 1};
    const double states[] = {250, 500, 750, 0, 250, 500, 750};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i + 1);
        e.call(250);
        EXPECT_FLOAT_EQ(e.out(1), static_cast<float>(2 * std::sin(quarters[i] * kPiDecimal)));
        EXPECT_EQ(e.state(1), states[i]);
    }
    EXPECT_NE(e.out(1), 0.0);

    // The phase is added in radians.
    Element phased = bench.element(1, 221).set(1, 4).set(2, 1).set(3, 0.5).call(100);
    EXPECT_FLOAT_EQ(phased.out(1), static_cast<float>(std::sin(0.5)));

    // A period of 0 or less stops the generator: nothing changes.
    for (double period : {0.0, -1.0}) {
        Element stopped = bench.element(1, 221).set(1, period).set(2, 2).setOut(1, 5).setState(1, 100);
        stopped.run(3, 250);
        EXPECT_EQ(stopped.out(1), 5.0);
        EXPECT_EQ(stopped.state(1), 100.0);
    }
}

TEST(SignalSources, TriangleGeneratorTurnsAtTheTopInTheSameCallAndAtTheBottomOneCallLater)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(222));
    // 10 per second, 100 ms calls: steps of 1 between 0 and 10, starting rising at 8.5.
    Element e = bench.element(1, 222).set(1, 10).set(2, 10).set(3, 0).setOut(1, 8.5).setState(1, 0);
    const double out[] = {9.5, 9.5, 8.5, 7.5, 6.5, 5.5, 4.5, 3.5, 2.5, 1.5, 0.5, -0.5, 0.5, 1.5};
    const double state[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i + 1);
        e.call(100);
        EXPECT_EQ(e.out(1), out[i]);
        EXPECT_EQ(e.state(1), state[i]);
    }

    // The step follows dt: 250 ms makes steps of 2.5.
    Element slow = bench.element(1, 222).set(1, 10).set(2, 10).set(3, 0).setOut(1, 0).setState(1, 0);
    const double slowOut[] = {2.5, 5, 7.5, 7.5, 5};
    for (double expected : slowOut) {
        slow.call(250);
        EXPECT_EQ(slow.out(1), expected);
    }

    // A direction other than 0 and 1 stops it.
    Element stuck = bench.element(1, 222).set(1, 10).set(2, 10).set(3, 0).setOut(1, 3).setState(1, 2);
    stuck.run(3, 100);
    EXPECT_EQ(stuck.out(1), 3.0);
    EXPECT_EQ(stuck.state(1), 2.0);
}

TEST(SignalSources, RandomIntegerStaysBelowTheUpperBoundForEitherOrder)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(223));
    struct Case {
        double in1, in2, lowest, highest;
    };
    const Case cases[] = {{10, 5, 10, 14}, {-2, 2, -2, 1}, {0, 1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in1 << " " << c.in2);
        Element e = bench.element(1, 223).set(1, c.in1).set(2, c.in2);
        std::set<double> seen;
        for (int i = 0; i < 400; ++i) {
            const double v = e.call().out(1);
            EXPECT_GE(v, c.lowest);
            EXPECT_LE(v, c.highest);
            EXPECT_EQ(v, std::trunc(v));
            seen.insert(v);
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.highest - c.lowest + 1));
    }

    // An empty range (In2 - In1 truncates to 0) holds the output.
    Element e = bench.element(1, 223).set(1, 5).set(2, 5.9).setOut(1, 77);
    e.run(3, 100);
    EXPECT_EQ(e.out(1), 77.0);
}
