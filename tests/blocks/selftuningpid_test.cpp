// Self-tuning PID (184): start values, dead band, adaptation and its bounds, the integral time
// without a value, the averaging window, inhibits, tracking, and closed-loop control.
#include "controlloop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

class SelfTuningPid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.load(184));
        ASSERT_TRUE(bench.load(186));
    }

    // Automatic, Kp 1, integral time 1 min, no derivative, no dead band, limits ±1000, gain bounds
    // 0..10, no adaptation, no window.
    Element pid(unsigned head)
    {
        return bench.element(head, 184, 5)
            .set(4, 1.0).set(6, 1.0).set(7, 1.0).set(8, 1.0).set(12, 1000.0).set(13, -1000.0)
            .set(19, 10.0).set(20, 0.0).set(23, 10.0).set(24, 0.0);
    }

    BlockBench bench;
};

TEST_F(SelfTuningPid, FirstCallTakesTheStartValues)
{
    struct Case {
        double ti, kdFactor, td;
        double outTi, kd;
    } cases[] = {
        {5.0, 1.0, 10.0, 5.0, std::exp(-0.1)},
        {0.0, 1.0, 0.0, 0.0, 0.0},   // no integral time: Out6 is not written
        {-2.0, 3.0, -1.0, 0.0, 0.0}, // nor for a negative one; no derivative time, no Kd
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ti);
        Element e = pid(1).set(7, 2.0).set(8, k.ti).set(9, k.kdFactor).set(10, k.td).call(1000);
        EXPECT_EQ(e.out(5), 2.0);
        EXPECT_EQ(e.out(6), k.outTi);
        EXPECT_EQ(e.out(7), f32(k.kd));
        EXPECT_EQ(e.state(1), 1.0);
    }
}

TEST_F(SelfTuningPid, NoIntegralTimeMeansNoIntegralAction)
{
    // Out6 not above 0 carries no integral gain: the integral part stays where it is.
    for (double ti : {0.0, -3.0}) {
        SCOPED_TRACE(ti);
        Element e = pid(1).set(8, 0.0).set(1, 15.0).set(2, 10.0).setState(1, 1.0).setOut(5, 1.0).setOut(6, ti).setOut(3, 2.0);
        for (int i = 0; i < 10; ++i) {
            e.call(1000);
            EXPECT_EQ(e.out(3), 2.0);
            EXPECT_EQ(e.out(1), 7.0); // P 5 + I 2
        }
        EXPECT_EQ(e.out(6), ti);
    }
}

TEST_F(SelfTuningPid, DeadBandOfTheError)
{
    struct Case {
        double setpoint, measurement, band, gain;
        double e;
    } cases[] = {
        {15.0, 10.0, 2.0, 1.0, 3.0},  {11.0, 10.0, 2.0, 1.0, 0.0}, {5.0, 10.0, 2.0, 1.0, -3.0},
        {12.0, 10.0, 2.0, 1.0, 0.0},  {15.0, 10.0, 2.0, 2.0, 6.0}, {15.0, 10.0, 0.0, 1.0, 5.0},
        {kNaN, 10.0, 2.0, 1.0, 0.0},  {15.0, 10.0, kNaN, 1.0, 0.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.setpoint << " - " << k.measurement << " band " << k.band);
        Element e = pid(1).set(1, k.setpoint).set(2, k.measurement).set(11, k.band).set(6, k.gain).call(1000);
        EXPECT_EQ(e.state(4), k.e);
        EXPECT_EQ(e.out(2), k.e); // Kp 1
        EXPECT_TRUE(std::isfinite(e.out(1)));
    }
}

TEST_F(SelfTuningPid, IntegralGainAdaptsWithinItsBoundsOnly)
{
    // A constant error 10 and a positive gain estimate: only Ki moves, upward, so the integral
    // time falls from its start value of 1 min unless a smallest integral time stops it.
    struct Case {
        double largestTi, smallestTi;
        bool stopsAtSmallest;
    } cases[] = {
        {0.0, 0.0, false}, // no bounds given: no bound
        {-1.0, -1.0, false},
        {5.0, 0.0, false},
        {0.0, 0.8, true},
        {5.0, 0.8, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.largestTi << ", " << k.smallestTi);
        Element e = pid(1).set(1, 20.0).set(2, 10.0).set(17, 0.3).set(21, k.largestTi).set(22, k.smallestTi)
                        .set(25, 1.0).setOut(8, 1.0);
        double integral = 0.0;
        for (int i = 0; i < 10; ++i) {
            e.call(1000);
            EXPECT_GT(e.out(3), integral) << "the integral keeps acting";
            integral = e.out(3);
        }
        if (k.stopsAtSmallest) {
            EXPECT_NEAR(e.out(6), 0.8, 1e-6);
        } else {
            EXPECT_LT(e.out(6), 0.75) << "below where the smallest integral time 0.8 would stop it";
        }
        EXPECT_EQ(e.out(5), 1.0);
        EXPECT_EQ(e.out(7), 0.0);
    }
}

TEST_F(SelfTuningPid, NoAdaptationWhileResetOffOrAtALimit)
{
    struct Case {
        const char *name;
        double adapt, reset, previous;
    } cases[] = {
        {"reset", 1.0, 1.0, 0.0},
        {"adaptation off", 0.0, 0.0, 0.0},
        {"adaptation neither on nor off", 0.5, 0.0, 0.0},
        {"previous output at the upper limit", 1.0, 0.0, 1000.0},
        {"previous output at the lower limit", 1.0, 0.0, -1000.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Loaded gains equal the start values Kp 1, Ti 1 min, Kd 0.5.
        Element e = pid(1).set(1, 20.0).set(2, 10.0).set(9, 0.5).set(10, 1e30).set(16, 0.06).set(17, 0.06).set(18, 0.06)
                        .set(25, k.adapt).set(26, k.reset).setState(1, 1.0).setOut(1, k.previous).setState(2, k.previous)
                        .setOut(5, 1.0).setOut(6, 1.0).setOut(7, 0.5).setOut(8, 1.0);
        e.call(1000);
        EXPECT_EQ(e.out(5), 1.0);
        EXPECT_EQ(e.out(6), 1.0);
        EXPECT_EQ(e.out(7), 0.5);
    }
}

TEST_F(SelfTuningPid, IntegralAtItsBoundTakesBackOnlyTheChangeOfKi)
{
    Element e = pid(1).set(1, 20.0).set(2, 10.0).set(12, 12.0).set(16, 0.06).set(17, 0.06).set(18, 0.06).set(25, 1.0)
                    .setState(1, 1.0).setOut(1, 11.0).setState(2, 11.0).setOut(3, 5.0)
                    .setOut(5, 1.0).setOut(6, 1.0).setOut(7, 0.5).setOut(8, 1.0);
    e.call(1000);
    EXPECT_EQ(e.out(6), 1.0);
    EXPECT_NE(e.out(5), 1.0);
    EXPECT_NE(e.out(7), 0.5);
    EXPECT_EQ(e.out(1), 12.0);
}

TEST_F(SelfTuningPid, WindowAverageClosesWhenItsCountIsReached)
{
    // Manual 40 with bias 10: the windowed average of u − bias is 30.
    struct Case {
        std::uint16_t dt;
        int closesAfter;
    } cases[] = {{100, 600}, {101, 595}}; // 1 min: 600 calls; 594.06 calls close at the 595th
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dt);
        Element e = pid(1).set(4, 0.0).set(3, 40.0).set(29, 10.0).set(27, 1.0).set(28, 0.0);
        e.run(k.closesAfter - 1, k.dt);
        EXPECT_EQ(e.out(9), 0.0);
        EXPECT_EQ(e.state(9), k.closesAfter - 1);
        e.call(k.dt);
        EXPECT_EQ(e.out(9), 30.0);
        EXPECT_EQ(e.state(9), 0.0);
        EXPECT_EQ(e.state(8), 0.0);
    }

    // A dt that varies from call to call still closes the window: with 99 and 101 ms alternating
    // the count first reaches the length at the present dt (594.06 calls at 101 ms) at call 596.
    Element jitter = pid(1).set(4, 0.0).set(3, 40.0).set(29, 10.0).set(27, 1.0).set(28, 0.0);
    int calls = 0;
    while (jitter.out(9) == 0.0 && calls < 2000) {
        jitter.call(calls % 2 == 0 ? 99 : 101);
        ++calls;
    }
    EXPECT_EQ(calls, 596);
    EXPECT_EQ(jitter.out(9), 30.0);

    // At weight 1 each window's mean is blended half and half with the previous average (first 0).
    Element blend = pid(1).set(4, 0.0).set(3, 40.0).set(29, 10.0).set(27, 1.0).set(28, 1.0);
    blend.run(600, 100);
    EXPECT_EQ(blend.out(9), 15.0);
    blend.set(3, 60.0).run(600, 100);
    EXPECT_EQ(blend.out(9), 32.5);
}

TEST_F(SelfTuningPid, ManualInhibitsAndForcedOutput)
{
    // After automatic operation with an error of 6 and Kd 0.5, feedforward 2 and bias 1.
    auto running = [&] {
        Element e = pid(1).set(1, 16.0).set(2, 10.0).set(5, 2.0).set(29, 1.0).set(9, 0.5).set(10, 1e30);
        e.run(5, 1000);
        return e;
    };
    {
        SCOPED_TRACE("manual");
        Element e = running();
        const double P = e.out(2);
        e.set(4, 0.0).set(3, 40.0).call(1000);
        EXPECT_EQ(e.out(1), 40.0);
        EXPECT_EQ(e.out(2), P);
        EXPECT_EQ(e.out(4), 0.0);
        EXPECT_EQ(e.out(3), f32(((40.0 - P) - 1.0) - 2.0));
    }
    {
        SCOPED_TRACE("rise inhibit, also in manual");
        Element e = running();
        const double previous = e.out(1);
        e.set(14, 1.0).set(1, 30.0).call(1000);
        EXPECT_EQ(e.out(1), previous);
        e.set(4, 0.0).set(3, previous + 20.0).call(1000);
        EXPECT_EQ(e.out(1), previous);
        e.set(3, previous - 20.0).call(1000);
        EXPECT_EQ(e.out(1), f32(previous - 20.0)) << "falling is not inhibited";
    }
    {
        SCOPED_TRACE("fall inhibit");
        Element e = running();
        const double previous = e.out(1);
        e.set(15, 1.0).set(1, 0.0).call(1000);
        EXPECT_EQ(e.out(1), previous);
    }
    {
        SCOPED_TRACE("forced output");
        Element e = running();
        e.setStatus(1).setForce(1, 30.0).call(1000);
        EXPECT_EQ(e.out(1), 30.0);
        EXPECT_NEAR(e.out(3), ((30.0 - e.out(2)) - e.out(4)) - 1.0 - 2.0, 1e-4);
        // The force ends: the output goes on from the forced value.
        e.setStatus(0).call(1000);
        EXPECT_NEAR(e.out(1), 30.0, 0.5);
    }
    {
        SCOPED_TRACE("status with another bit: no tracking");
        Element e = running();
        const double integral = e.out(3);
        e.setStatus(9).setForce(1, 30.0).set(1, 10.0).call(1000); // no error: the integral stays
        EXPECT_EQ(e.out(3), integral);
        EXPECT_EQ(e.status(), 9);
    }
}

TEST_F(SelfTuningPid, DrivesTheProcessToItsSetPoint)
{
    // Kp 1.5, integral time 15 s, Kd about 2; the output limit 8 is reached at the start.
    for (double adapt : {0.0, 1.0}) {
        SCOPED_TRACE(adapt);
        Element model = laggingProcess(bench, 1);
        Element c = pid(10).set(1, 10.0).set(7, 1.5).set(8, 0.25).set(9, 2.0).set(10, 1000.0).set(12, 8.0).set(13, 0.0)
                        .set(16, 1.0).set(17, 1.0).set(18, 1.0).set(19, 3.0).set(20, 0.2).set(21, 2.0).set(22, 0.05)
                        .set(23, 5.0).set(24, 0.0).set(25, adapt).set(27, 1.0);
        linkLoop(c, model);
        bool gainsInBounds = true;
        const LoopTrace t = runLoop(c, model, 10.0, 600, 400, [&] {
            gainsInBounds = gainsInBounds && c.out(5) >= 0.2f && c.out(5) <= 3.0f && c.out(6) >= 0.05f && c.out(6) <= 2.0f &&
                            c.out(7) >= 0.0 && c.out(7) <= 5.0;
        });
        EXPECT_TRUE(t.finite);
        EXPECT_LT(t.lateError, 0.05) << "settled within 0.5 % from 400 s on";
        EXPECT_EQ(t.uMax, 8.0);
        EXPECT_GE(t.uMin, 0.0);
        EXPECT_TRUE(gainsInBounds);
        EXPECT_NEAR(c.out(9), 5.0, 0.01) << "the last minute's average output";
    }
}

} // namespace
