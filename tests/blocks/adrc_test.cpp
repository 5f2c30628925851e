// Linear ADRC (185) and adaptive linear ADRC (183): observers, modes, offset and bandwidth
// handling, and both driving a lagging process model to its set point.
#include "controlloop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

class Adrc : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (unsigned f : {183u, 185u, 186u})
            ASSERT_TRUE(bench.load(f));
    }

    // Linear ADRC in automatic with b0 = In4 / 10^In9 and output limits ±100.
    Element linear(unsigned head, double order, double wc, double observerFactor, double b0Mantissa, double b0Exponent = 0.0)
    {
        return bench.element(head, 185, 6)
            .set(3, wc).set(4, b0Mantissa).set(5, order).set(6, observerFactor)
            .set(7, 100.0).set(8, -100.0).set(9, b0Exponent).set(10, 1.0);
    }
    // Adaptive ADRC with bandwidth wc (observer 10 wc), input gain b0, limits 0..100, no adaptation.
    Element adaptive(unsigned head, double wc, double b0)
    {
        return bench.element(head, 183, 3).set(3, wc).set(4, b0).set(8, 100.0).set(9, 0.0);
    }

    BlockBench bench;
};

// A measurement y = y0 + slope × t, sampled every 100 ms.
struct Signal {
    const char *name;
    double y0;
    double slope;
};
const Signal kSignals[] = {{"constant", 7.0, 0.0}, {"ramp", -3.0, 2.0}};

TEST_F(Adrc, LinearObserverTracksConstantAndRampAtEveryOrder)
{
    // Without input gain the observer sees only the measurement: z1 predicts it one step ahead,
    // z2 finds its slope, and the higher states go to 0.
    const double h = 0.1;
    for (int order = 1; order <= 5; ++order) {
        for (const Signal &s : kSignals) {
            SCOPED_TRACE(std::string(s.name) + " order " + std::to_string(order));
            Element e = linear(1, order, 1.0, 1.0, 0.0);
            double y = s.y0;
            for (int k = 0; k < 600; ++k) {
                y = s.y0 + s.slope * h * k;
                e.set(2, y).call(100);
            }
            EXPECT_NEAR(e.out(5), y + s.slope * h, 1e-3);
            EXPECT_NEAR(e.state(2), s.slope, 1e-2);
            for (int z = 3; z <= order + 1; ++z)
                EXPECT_NEAR(e.state(z), 0.0, 1e-2) << "z" << z;
        }
    }
}

TEST_F(Adrc, AdaptiveObserverTracksConstantAndRamp)
{
    for (const Signal &s : kSignals) {
        SCOPED_TRACE(s.name);
        Element e = adaptive(1, 0.1, 0.0); // observer bandwidth 1 per second
        double y = s.y0;
        for (int k = 0; k < 600; ++k) {
            y = s.y0 + s.slope * 0.1 * k;
            e.set(2, y).call(100);
        }
        EXPECT_NEAR(e.out(2), y + s.slope * 0.1, 1e-3);
        EXPECT_NEAR(e.out(3), s.slope, 1e-2);
        EXPECT_NEAR(e.out(4), 0.0, 1e-2);
    }
}

TEST_F(Adrc, LinearAdrcDrivesTheProcessToItsSetPoint)
{
    // 2 / (5s + 1)³ at r = 10 needs u = 5; the upper limit 5.1 is reached on the way.
    struct Case {
        double order, wc, observerFactor, b0;
    } cases[] = {{1, 0.15, 3.0, 0.4}, {2, 0.2, 3.0, 0.08}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.order);
        Element model = laggingProcess(bench, 1);
        Element c = linear(10, k.order, k.wc, k.observerFactor, k.b0 * 1000.0, 3.0).set(1, 10.0).set(7, 5.1).set(8, 0.0);
        linkLoop(c, model);
        const LoopTrace t = runLoop(c, model, 10.0, 600, 300);
        EXPECT_TRUE(t.finite);
        EXPECT_LT(t.lateError, 0.01) << "settled within 0.1 % from 300 s on";
        EXPECT_EQ(t.uMax, static_cast<double>(5.1f));
        EXPECT_GE(t.uMin, 0.0);
        EXPECT_NEAR(c.out(1), 5.0, 1e-3);
    }
}

} // namespace

namespace {

TEST_F(Adrc, LinearModesAndOrdersThatSelectNoObserver)
{
    // Previous output 20, offset 3, disturbance compensation 2, feedforward 5, limits 0..100.
    struct Case {
        const char *name;
        double mode, order, manual, previous, lower, upper;
        double out1, out2;
        bool observerMoves;
    } cases[] = {
        {"manual", 0.0, 2.0, 40.0, 20.0, 0.0, 100.0, 40.0, 35.0, true},
        {"manual beyond the limit", 0.0, 2.0, 150.0, 20.0, 0.0, 100.0, 100.0, 145.0, true},
        {"mode neither", 0.5, 2.0, 40.0, 20.0, 0.0, 100.0, 20.0, 3.0, false},
        {"mode neither above the limit", 0.5, 2.0, 40.0, 120.0, 0.0, 100.0, 100.0, 3.0, false},
        {"order between two", 1.0, 2.5, 40.0, 20.0, 0.0, 100.0, 20.0, 3.0, false},
        {"order NaN", 1.0, kNaN, 40.0, 120.0, 0.0, 100.0, 100.0, 3.0, false},
        {"order NaN, crossed limits", 1.0, kNaN, 40.0, 20.0, 30.0, 10.0, 30.0, 3.0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Element e = linear(1, k.order, 1.0, 2.0, 1.0).set(1, 50.0).set(2, 30.0).set(7, k.upper).set(8, k.lower)
                        .set(10, k.mode).set(11, k.manual).set(14, 5.0)
                        .setOut(1, k.previous).setOut(2, 3.0).setOut(4, 2.0).setStatus(8);
        for (int s = 1; s <= 11; ++s)
            e.setState(s, 0.5 * s);
        e.call(100);
        EXPECT_EQ(e.out(1), k.out1);
        EXPECT_EQ(e.out(2), k.out2);
        EXPECT_EQ(e.out(3), -2.0);
        EXPECT_EQ(e.out(4), 2.0);
        EXPECT_EQ(e.out(5), e.state(1));
        EXPECT_EQ(e.status(), 8);
        for (int s = 7; s <= 11; ++s)
            EXPECT_EQ(e.state(s), 0.5 * s) << "copies change in automatic calls only";
        if (k.observerMoves) {
            EXPECT_EQ(e.state(1), 30.0);
            for (int s = 2; s <= 6; ++s)
                EXPECT_EQ(e.state(s), 0.0);
        } else {
            for (int s = 1; s <= 6; ++s)
                EXPECT_EQ(e.state(s), 0.5 * s);
        }
    }
}

TEST_F(Adrc, LinearOrdersOutsideOneToFiveRunTheNearestOrder)
{
    struct Case {
        double order, same;
    } cases[] = {{0.0, 1.0}, {-3.0, 1.0}, {9.0, 5.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.order);
        Element a = linear(1, k.order, 1.0, 2.0, 1.0).set(1, 4.0);
        Element b = linear(10, k.same, 1.0, 2.0, 1.0).set(1, 4.0);
        for (int i = 0; i < 30; ++i) {
            a.set(2, 0.1 * i).call(100);
            b.set(2, 0.1 * i).call(100);
        }
        for (int j = 1; j <= 5; ++j)
            EXPECT_EQ(a.out(j), b.out(j)) << "Out" << j;
        for (int s = 1; s <= 11; ++s)
            EXPECT_EQ(a.state(s), b.state(s)) << "State" << s;
    }
}

TEST_F(Adrc, LinearOffsetAtItsBoundHoldsTheObserver)
{
    Element e = linear(1, 3.0, 1.0, 2.0, 1.0).set(1, 5.0);
    for (int i = 0; i < 10; ++i)
        e.set(2, 0.2 * i).call(100);
    double z[7];
    for (int s = 1; s <= 6; ++s)
        z[s] = e.state(s);
    for (int s = 2; s <= 6; ++s)
        EXPECT_EQ(e.state(s + 5), e.state(s)) << "a free call saves z" << s;

    // Both limits close on one value: the offset sits at a bound whatever the action, for three calls.
    e.set(7, -150.0).set(8, -150.0);
    for (int i = 0; i < 3; ++i) {
        e.set(2, 3.0 + i).call(100);
        EXPECT_EQ(e.out(1), -150.0);
        for (int s = 2; s <= 6; ++s)
            EXPECT_EQ(e.state(s), z[s]) << "z" << s << " held";
    }
    EXPECT_NE(e.state(1), z[1]) << "z1 is never held";

    // The limits open around the output: the observer moves again and the copies follow it.
    e.set(7, 100.0).set(8, -200.0).call(100);
    EXPECT_NE(e.state(2), z[2]);
    for (int s = 2; s <= 6; ++s)
        EXPECT_EQ(e.state(s + 5), e.state(s));
}

TEST_F(Adrc, LinearInhibitsStopTheOutputInTheirDirectionOnly)
{
    struct Case {
        const char *name;
        int inhibitPin;
        double setpoint;
        bool frozen;
    } cases[] = {
        {"rise inhibited, rising", 12, 20.0, true},
        {"fall inhibited, falling", 13, 0.0, true},
        {"rise inhibited, falling", 12, 0.0, false},
        {"fall inhibited, rising", 13, 20.0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Element e = linear(1, 2.0, 1.0, 2.0, 1.0).set(1, 10.0).set(2, 10.0).set(14, 1.5);
        e.run(20, 100);
        const double previous = e.out(1);
        e.set(1, k.setpoint).set(k.inhibitPin, 1.0).call(100);
        if (k.frozen) {
            EXPECT_EQ(e.out(1), previous);
            // u0 = Out3 + Out4: the offset takes up the difference to the previous output.
            EXPECT_NEAR(e.out(2), (previous - (e.out(3) + e.out(4))) - 1.5, 1e-4);
        } else {
            EXPECT_EQ(e.out(1) > previous, k.setpoint > 10.0);
        }
    }
}

TEST_F(Adrc, LinearWithoutInputGainKeepsOffsetAndFeedforward)
{
    Element e = linear(1, 2.0, 1.0, 2.0, 0.0).set(1, 50.0).set(2, 30.0).set(14, 5.0).setOut(2, 3.0).setOut(4, 2.0);
    e.run(5, 100);
    EXPECT_EQ(e.out(1), 8.0);
    EXPECT_EQ(e.out(2), 3.0);
    EXPECT_EQ(e.out(3), -2.0);
    EXPECT_EQ(e.out(4), 2.0);
    EXPECT_NE(e.state(1), 0.0) << "the observer still runs";
}

TEST_F(Adrc, AdaptiveBandwidthAndLimits)
{
    // Set point 10 against measurement 4, which z1 already holds; previous output 42.
    struct Case {
        const char *name;
        double adapt, reset, b0, upper, lower, loadedWc;
        double out1;       // NaN: free output, not checked
        double wc;
    } cases[] = {
        {"adaptation off", 0.0, 0.0, 1.0, 100.0, -100.0, 0.7, kNaN, 0.3},
        {"first adaptation raised to its lower bound", 1.0, 0.0, 1.0, 100.0, -100.0, 0.0, kNaN, 0.5},
        {"reset to the base bandwidth", 1.0, 1.0, 1.0, 100.0, -100.0, 0.7, kNaN, 0.3},
        {"at the upper limit", 0.0, 0.0, 1.0, -30.0, -100.0, 0.7, -30.0, 0.7},
        {"at the upper limit, reset", 1.0, 1.0, 1.0, -30.0, -100.0, 0.7, -30.0, 0.7},
        {"crossed limits", 0.0, 0.0, 1.0, -30.0, 20.0, 0.7, 20.0, 0.7},
        {"no input gain", 1.0, 0.0, 0.0, 100.0, -100.0, 0.7, 42.0, 0.3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Element e = adaptive(1, 0.3, k.b0).set(1, 10.0).set(2, 4.0).set(5, 1.0).set(6, 2.0).set(7, 0.5)
                        .set(8, k.upper).set(9, k.lower).set(10, k.adapt).set(11, k.reset)
                        .setOut(1, 42.0).setOut(2, 4.0).setOut(5, k.loadedWc).setStatus(4);
        e.call(100);
        if (!std::isnan(k.out1)) {
            EXPECT_EQ(e.out(1), k.out1);
        }
        EXPECT_EQ(e.out(5), static_cast<double>(static_cast<float>(k.wc)));
        EXPECT_EQ(e.state(1), e.out(1));
        EXPECT_EQ(e.status(), 4);
    }
}

TEST_F(Adrc, AdaptiveGainEstimateFindsAStaticProcessGain)
{
    // y = 3 × the previous output: whatever the output does while it changes, g goes to 3.
    Element e = adaptive(1, 0.5, 1.0).set(1, 1.0).set(8, 10.0).set(9, -10.0);
    double previous = 0.0;
    for (int i = 0; i < 40; ++i) {
        e.set(2, 3.0 * previous).call(1000);
        previous = e.out(1);
    }
    EXPECT_NEAR(e.out(6), 3.0, 1e-3);

    // An output that did not change between the two previous calls tells nothing: g holds.
    e.setState(1, 6.0).setState(2, 6.0).setState(3, 0.0).set(2, 100.0).setOut(6, 1.25).call(1000);
    EXPECT_EQ(e.out(6), 1.25);
}

TEST_F(Adrc, AdaptiveAdrcDrivesTheProcessToItsSetPoint)
{
    // Observer bandwidth 0.6 per second with one-second steps. The process starts at 30 and has
    // to come down to 10, so the output sits at its lower limit 0 for a while.
    for (double adapt : {0.0, 1.0}) {
        SCOPED_TRACE(adapt);
        Element model = laggingProcess(bench, 1).setState(1, 30.0);
        Element c = adaptive(10, 0.06, 0.02).set(1, 10.0).set(5, 1.0).set(6, 0.1).set(7, 0.01).set(8, 8.0).set(10, adapt);
        linkLoop(c, model);
        bool bandwidthInBounds = true;
        const LoopTrace t = runLoop(c, model, 10.0, 600, 300, [&] {
            const double wc = c.out(5);
            bandwidthInBounds = bandwidthInBounds && wc >= 0.01f && wc <= 0.1f;
        });
        EXPECT_TRUE(t.finite);
        EXPECT_LT(t.lateError, 0.01) << "settled within 0.1 % from 300 s on";
        EXPECT_EQ(t.uMin, 0.0);
        EXPECT_LE(t.uMax, 8.0);
        EXPECT_TRUE(bandwidthInBounds);
        if (adapt == 0.0) {
            EXPECT_EQ(c.out(5), static_cast<double>(0.06f));
        }
    }
}

} // namespace
