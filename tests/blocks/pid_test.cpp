// PI and PID controllers through their plug-ins: tracking and bumpless return to automatic,
// anti-windup at both limits, inhibits, hold, forcing back-calculation, the derivative filter,
// and one closed loop with a first-order lag as the process.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace {

constexpr unsigned kPi = 151;
constexpr unsigned kPid = 152;

double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// Pins of the two controllers by role.
struct Pins {
    unsigned funcNo, records;
    int hi, lo, up, down;
};
constexpr Pins kPiPins{kPi, 2, 8, 9, 10, 11};
constexpr Pins kPidPins{kPid, 3, 10, 11, 12, 13};

class Controllers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.load(kPi));
        ASSERT_TRUE(bench.load(kPid));
    }
    // Automatic, no bias, gain 1, weight 1, no integral, limits ±1000, no inhibit; the PID
    // without derivative.
    Element controller(const Pins &p, unsigned head = 10)
    {
        Element e = bench.element(head, p.funcNo, p.records)
                        .set(3, 1.0).set(4, 0).set(5, 1).set(6, 1).set(7, 0)
                        .set(p.hi, 1000).set(p.lo, -1000).set(p.up, 0).set(p.down, 0);
        if (p.funcNo == kPid)
            e.set(8, 0).set(9, 0);
        return e;
    }
    BlockBench bench;
};

TEST_F(Controllers, TrackingThenBumplessReturnToAutomatic)
{
    for (const Pins &p : {kPiPins, kPidPins}) {
        SCOPED_TRACE(p.funcNo);
        // Deviation 3, gain 2, bias 10, tracking 40, integral time 10 s.
        Element e = controller(p).set(1, 3).set(2, 40).set(3, 0.0).set(4, 10).set(5, 2).set(7, 10);
        if (p.funcNo == kPid)
            e.set(8, 1).set(9, 1).setState(3, 2).setState(4, 6); // an old D; F at K × e
        e.call(100);
        EXPECT_EQ(e.out(1), 40.0);
        EXPECT_EQ(e.out(2), 6.0);
        // The PID's first tracking call takes the old D out of I, then clears D.
        EXPECT_EQ(e.out(3), p.funcNo == kPid ? 22.0 : 24.0);
        e.call(100);
        EXPECT_EQ(e.out(1), 40.0);
        EXPECT_EQ(e.out(3), 24.0);
        if (p.funcNo == kPid) {
            EXPECT_EQ(e.out(4), 0.0);
            EXPECT_EQ(e.state(4), 6.0); // tracking leaves the filter alone
        }
        // Automatic continues from 40 plus one integral increment: 100 ms × 6 / 10 s.
        e.set(3, 1.0).call(100);
        EXPECT_EQ(e.out(3), f32(24.0 + 0.06));
        EXPECT_EQ(e.out(1), f32(10 + ((24.0 + 0.06) + 6)));
    }
}

TEST_F(Controllers, HoldKeepsTheOutputWithinTheLimits)
{
    for (const Pins &p : {kPiPins, kPidPins}) {
        SCOPED_TRACE(p.funcNo);
        Element e = controller(p).set(1, 5).set(3, 2).set(7, 1).set(p.hi, 50).setOut(1, 60).setState(2, 7);
        e.call(1000);
        EXPECT_EQ(e.out(1), 50.0);
        EXPECT_EQ(e.out(2), 5.0);
        EXPECT_EQ(e.out(3), 7.0);
        e.set(1, -2).set(p.hi, 100).call(1000);
        EXPECT_EQ(e.out(1), 50.0);
        EXPECT_EQ(e.out(2), -2.0);
        EXPECT_EQ(e.out(3), 7.0);
    }
}

TEST_F(Controllers, NoIntegralTime)
{
    for (const Pins &p : {kPiPins, kPidPins}) {
        SCOPED_TRACE(p.funcNo);
        Element e = controller(p).set(1, 4).set(4, 10).set(5, 2).set(7, 0).setState(2, 33).call(100);
        EXPECT_EQ(e.out(3), 0.0);
        EXPECT_EQ(e.out(1), 18.0);
        EXPECT_FALSE(e.paramError());
        e.set(7, -1).setState(2, 33).call(100);
        EXPECT_EQ(e.out(3), 0.0);
        EXPECT_TRUE(e.paramError());
    }
}

TEST_F(Controllers, PiIntegralStopsAtBothLimitsAndRecoversAtOnce)
{
    // Limits 0..50, gain 1, integral time 1 s, 1 s per call: I grows by e per call.
    Element e = controller(kPiPins).set(7, 1).set(8, 50).set(9, 0);
    struct Step {
        double e;
        double out, p, i;
    };
    const Step steps[] = {
        {10, 20, 10, 10}, {10, 30, 10, 20}, {10, 40, 10, 30}, {10, 50, 10, 40},
        {10, 50, 10, 40}, {10, 50, 10, 40}, // wound up no further: I + P stays at H
        {-10, 20, 10 * -1, 30},             // the first falling call moves at once
        {-10, 10, -10, 20}, {-10, 0, -10, 10}, {-10, 0, -10, 10}, {-10, 0, -10, 10},
        {10, 30, 10, 20},                   // and the first rising call too
    };
    for (std::size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE(::testing::Message() << "call " << n + 1);
        e.set(1, steps[n].e).call(1000);
        EXPECT_EQ(e.out(1), steps[n].out);
        EXPECT_EQ(e.out(2), steps[n].p);
        EXPECT_EQ(e.out(3), steps[n].i);
        EXPECT_EQ(e.state(2), steps[n].i);
        EXPECT_EQ(e.state(1), steps[n].out);
    }
}

TEST_F(Controllers, PidIntegralClampAllowsForTheOldDerivative)
{
    // Upper limit 50, P = 10; the derivative term decays from its kick, and the integral stops
    // where bias + I + P + D_old reaches the limit.
    Element e = controller(kPidPins).set(1, 10).set(7, 1).set(8, 1).set(9, 1).set(10, 50).set(11, 0);
    double dOld = 0;
    for (int n = 1; n <= 30; ++n) {
        e.call(1000);
        const double i = e.out(3);
        ASSERT_LE(i, f32((50.0 - 10) - dOld) + 1e-6) << n;
        if (n >= 5) {
            ASSERT_EQ(i, f32((50.0 - 10) - dOld)) << n;
        }
        ASSERT_LE(e.out(1), 50.0) << n;
        dOld = e.out(4);
    }
    EXPECT_NEAR(e.out(1), 50.0, 1e-3);
    // At the lower limit the same from below.
    e.set(1, -10);
    for (int n = 1; n <= 30; ++n) {
        e.call(1000);
        ASSERT_GE(e.out(3), f32((0.0 - 0) + 10 - dOld) - 1e-6) << n;
        ASSERT_GE(e.out(1), 0.0) << n;
        dOld = e.out(4);
    }
    EXPECT_NEAR(e.out(1), 0.0, 1e-3);
}

TEST_F(Controllers, InhibitsStopOneDirectionOnly)
{
    for (const Pins &p : {kPiPins, kPidPins}) {
        SCOPED_TRACE(p.funcNo);
        // Previous output 30, bias 5; e = 10 would raise it to 5 + 10 + I.
        Element e = controller(p).set(4, 5).set(7, 1).setOut(1, 30).setState(2, 25);
        e.set(p.up, 1.0).set(1, 10).call(1000);
        EXPECT_EQ(e.out(1), 30.0);
        EXPECT_EQ(e.out(3), 15.0); // 30 − 5 − 10
        e.set(1, -10).call(1000);    // falling passes: I = 15 − 10, y = 5 − 10 + 5
        EXPECT_EQ(e.out(1), 0.0);
        EXPECT_EQ(e.out(3), 5.0);

        e = controller(p).set(4, 5).set(7, 1).setOut(1, 30).setState(2, 25);
        e.set(p.down, 1.0).set(1, -10).call(1000);
        EXPECT_EQ(e.out(1), 30.0);
        EXPECT_EQ(e.out(3), 35.0); // 30 − 5 + 10
        e.set(1, 10).call(1000);
        EXPECT_EQ(e.out(1), 60.0);
        // An inhibit other than exactly 1 does not inhibit.
        e.set(p.up, 0.5).call(1000);
        EXPECT_EQ(e.out(1), 70.0);
    }
}

TEST_F(Controllers, InvertedLimitsAreReportedAndTheLowerWins)
{
    for (const Pins &p : {kPiPins, kPidPins}) {
        SCOPED_TRACE(p.funcNo);
        Element e = controller(p).set(1, 100).set(7, 1).set(p.hi, 10).set(p.lo, 20).call(1000);
        EXPECT_TRUE(e.paramError());
        EXPECT_EQ(e.out(1), 20.0);
        EXPECT_EQ(e.out(3), -80.0); // the integral clamp's lower bound wins too: 20 − 100
    }
}

TEST_F(Controllers, ForcingBackCalculatesTheIntegralOnlyWhenTheWordIsOne)
{
    for (const Pins &p : {kPiPins, kPidPins}) {
        SCOPED_TRACE(p.funcNo);
        // Bias 5, P = 4, integral time 10 s; forced to 30.
        struct Case {
            std::uint16_t status;
            bool badParams;
            double i;
        };
        // The parameter-error bit is updated before the test: a stale one does not hide the
        // force, a current one does; any other extra bit does. Followed: 30 − 5 − 4.
        const Case cases[] = {
            {1, false, 21}, {1 | 4, false, f32(2 + 0.4)}, {1 | 8, false, 21},
            {1, true, -1009}, // inverted limits: clamped by the lower bound (−1000 − 5 − 4), not followed
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "status " << c.status << (c.badParams ? " bad limits" : ""));
            Element e = controller(p).set(1, 4).set(4, 5).set(7, 10).setState(2, 2).setForce(1, 30).setStatus(c.status);
            if (c.badParams)
                e.set(p.hi, -2000);
            e.call(1000);
            EXPECT_EQ(e.out(1), 30.0); // the engine puts the force value over the output anyway
            EXPECT_EQ(e.out(3), c.i);
        }
        // Released: automatic goes on from the forced output.
        Element e = controller(p).set(1, 4).set(4, 5).set(7, 10).setState(2, 2).setForce(1, 30).setStatus(1);
        e.run(3, 1000);
        e.setStatus(0).call(1000);
        EXPECT_EQ(e.out(1), f32(5 + ((21 + 0.4) + 4)));
    }
}

TEST_F(Controllers, PidDerivativeFilterDecaysPerCall)
{
    // Step of K × e from 10 against a filter at 0; no integral.
    const double tf = 1.5, kd = 2;
    const std::uint16_t dt = 100;
    const double a = std::exp(-dt / (tf * 1000));
    Element e = controller(kPidPins).set(1, 10).set(8, kd).set(9, tf);
    e.call(dt);
    EXPECT_NEAR(e.out(4), 10 * a * kd, 1e-5);
    EXPECT_NEAR(e.state(4), 10 * (1 - a), 1e-5);
    EXPECT_NEAR(e.out(1), 10 + e.out(4), 1e-5);
    for (int n = 2; n <= 40; ++n) {
        const double dBefore = e.out(4);
        e.call(dt);
        ASSERT_NEAR(e.out(4) / dBefore, a, 2e-5) << "call " << n;
        ASSERT_NEAR(e.out(4), 10 * std::pow(a, n) * kd, 5e-4) << "call " << n;
        ASSERT_NEAR(e.state(4), 10 * (1 - std::pow(a, n)), 1e-4) << "call " << n;
        ASSERT_EQ(e.state(3), e.out(4));
    }
}

TEST_F(Controllers, PidWithoutFilterTimeHasNoDerivative)
{
    Element e = controller(kPidPins).set(1, 3).set(5, 2).set(8, 5).set(9, 0).setState(3, 7).setState(4, 1).call(100);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(e.state(4), 6.0); // K × e, so a later filter time starts from the present value
    EXPECT_EQ(e.out(1), 6.0);
    EXPECT_FALSE(e.paramError());
    e.set(9, 1).call(100);
    EXPECT_EQ(e.out(4), 0.0);
    e.set(9, -1).setState(3, 7).call(100);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.out(4), 0.0);
}

// A PID on a first-order lag: the deviation formed by the deviation dead zone block (set point
// minus measurement, no dead band, wide limits), the PID's output driving the lag, the lag's
// output fed back as the measurement. Run in program order every 100 ms.
TEST_F(Controllers, ClosedLoopSettlesOnTheSetPoint)
{
    ASSERT_TRUE(bench.load(146));
    ASSERT_TRUE(bench.load(141));
    Element process = bench.element(40, 141).set(2, 5).set(3, 1.0);
    Element deviation = bench.element(10, 146, 2)
                            .link(2, process).set(3, 1e6).set(4, -1e6).set(5, 0).set(6, 1e6)
                            .set(7, 1).set(8, 0).set(9, 1).set(10, 0);
    Element pid = controller(kPidPins, 20).link(1, deviation).set(5, 2).set(7, 5).set(8, 0.5).set(9, 0.5)
                      .set(10, 100).set(11, 0);
    process.link(1, pid);

    for (double setPoint : {50.0, 20.0}) {
        SCOPED_TRACE(setPoint);
        deviation.set(1, setPoint);
        const double direction = setPoint > process.out(1) ? 1 : -1;
        for (int n = 1; n <= 600; ++n) {
            deviation.call(100);
            pid.call(100);
            process.call(100);
            ASSERT_LE(pid.out(1), 100.0);
            ASSERT_GE(pid.out(1), 0.0);
            // No overshoot beyond 0.1 % of the set point.
            ASSERT_LE(direction * (process.out(1) - setPoint), 0.001 * setPoint) << "call " << n;
            // Settled after 40 s: within 0.1 % of the set point and staying there.
            if (n > 400) {
                ASSERT_NEAR(process.out(1), setPoint, 0.001 * setPoint) << "call " << n;
            }
        }
        EXPECT_NEAR(process.out(1), setPoint, 1e-3);
        EXPECT_NEAR(pid.out(1), setPoint, 1e-2); // a lag of gain 1 needs its set point as input
    }
}

} // namespace
