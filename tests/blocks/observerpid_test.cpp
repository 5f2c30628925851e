// Observer PID (187): modes, tracking of a forced output, the observer hold at the integral bounds,
// inhibits, recovery from NaN states, and closed-loop control.
#include "controlloop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class ObserverPid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.load(186));
        ASSERT_TRUE(bench.load(187));
    }

    // Automatic, K 1, proportional weight 1, integral time 0.5 min, derivative 2, b0 = 8e-2,
    // observer factor 1, limits 0..100.
    Element pid(unsigned head)
    {
        return bench.element(head, 187, 6)
            .set(3, 1.0).set(4, 1.0).set(5, 0.5).set(6, 2.0).set(7, 1.0).set(8, 8.0).set(9, 2.0).set(10, 1.0)
            .set(11, 100.0).set(12, 0.0).set(15, 1.0);
    }
    // Gives each of the 11 states its own nonzero value, so a state that was cleared, overwritten
    // or swapped shows up.
    void fillStates(Element &e)
    {
        for (int s = 1; s <= 11; ++s)
            e.setState(s, 0.5 * s);
    }

    BlockBench bench;
};

TEST_F(ObserverPid, ManualAndModeNeither)
{
    // Previous output 20, parts P 1, I 2, D 3, W 4; feedforward 5.
    struct Case {
        // In manual the output is the manual value held within the limits, and P, D and W become
        // 0. The integral is the manual value less the feedforward, taken before limiting: 40 - 5
        // = 35, and 150 - 5 = 145 although the output stops at 100. In mode 0.5 the previous
        // output is merely limited, 120 to 100, and the parts stay.
        const char *name;
        double mode, manual, previous;
        double out1, p, i, d, w;
        bool observerCleared;
    } cases[] = {
        {"manual", 0.0, 40.0, 20.0, 40.0, 0.0, 35.0, 0.0, 0.0, true},
        {"manual beyond the limit", 0.0, 150.0, 20.0, 100.0, 0.0, 145.0, 0.0, 0.0, true},
        {"mode neither", 0.5, 40.0, 20.0, 20.0, 1.0, 2.0, 3.0, 4.0, false},
        {"mode neither above the limit", 0.5, 40.0, 120.0, 100.0, 1.0, 2.0, 3.0, 4.0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Element e = pid(1).set(1, 50.0).set(2, 30.0).set(13, k.manual).set(14, 5.0).set(15, k.mode)
                        .setOut(1, k.previous).setOut(2, 1.0).setOut(3, 2.0).setOut(4, 3.0).setOut(5, 4.0).setStatus(4);
        fillStates(e);
        e.call(100);
        EXPECT_EQ(e.out(1), k.out1);
        EXPECT_EQ(e.out(2), k.p);
        EXPECT_EQ(e.out(3), k.i);
        EXPECT_EQ(e.out(4), k.d);
        EXPECT_EQ(e.out(5), k.w);
        EXPECT_EQ(e.out(6), e.state(1));
        EXPECT_EQ(e.status(), 4);
        // States 7 to 11 are left alone in each of these modes.
        for (int s = 7; s <= 11; ++s)
            EXPECT_EQ(e.state(s), 0.5 * s);
        if (k.observerCleared) {
            // Manual restarts the observer from the measurement: State 1 takes In2, the others
            // become 0.
            EXPECT_EQ(e.state(1), 30.0);
            for (int s = 2; s <= 6; ++s)
                EXPECT_EQ(e.state(s), 0.0);
        } else {
            for (int s = 1; s <= 6; ++s)
                EXPECT_EQ(e.state(s), 0.5 * s);
        }
    }
}

TEST_F(ObserverPid, IntegralFollowsAForcedOutputInEveryMode)
{
    for (double mode : {1.0, 0.0, 0.5}) {
        SCOPED_TRACE(mode);
        Element e = pid(1).set(1, 12.0).set(2, 10.0).set(13, 20.0).set(14, 5.0);
        // Ten automatic calls first give the parts and the observer a history.
        e.run(10, 100);
        e.set(15, mode).setStatus(1).setForce(1, 30.0).call(100);
        EXPECT_EQ(e.out(1), 30.0);
        // The integral takes what the other parts and the feedforward 5 leave of the forced 30.
        // The tolerance covers rounding to float.
        EXPECT_NEAR(e.out(3), (((30.0 - e.out(2)) - e.out(4)) - e.out(5)) - 5.0, 1e-4);
        if (mode == 1.0) {
            // The force ends: the output goes on from the forced value.
            e.setStatus(0).call(100);
            EXPECT_NEAR(e.out(1), 30.0, 0.5);
        }
    }
    // With another status bit set the output is not taken as forced.
    Element e = pid(1).set(1, 12.0).set(2, 10.0).set(15, 0.5).setOut(3, 2.0).setStatus(9).setForce(1, 30.0);
    // Status 9 is the forcing bit 1 plus bit 8. Mode 0.5 does not change the parts by itself, so
    // the integral stays at 2.
    e.call(100);
    EXPECT_EQ(e.out(3), 2.0);
}

TEST_F(ObserverPid, IntegralAtItsBoundHoldsTheObserver)
{
    Element e = pid(1).set(1, 12.0).set(11, 1000.0).set(12, -1000.0);
    // The wide limits keep the integral free while the measurement climbs from 10.0 to 10.9, which
    // moves the observer states.
    for (int i = 0; i < 10; ++i)
        e.set(2, 10.0 + 0.1 * i).call(100);
    // Indexed by state number; z[0] is not used.
    double z[7];
    for (int s = 1; s <= 6; ++s)
        z[s] = e.state(s);
    for (int s = 2; s <= 6; ++s)
        EXPECT_EQ(e.state(s + 5), e.state(s)) << "a free call saves State" << s;

    // Both limits close on one value: the integral sits at a bound whatever the parts, for three calls.
    e.set(11, -50.0).set(12, -50.0);
    // The measurement keeps moving, so unchanged states mean they are really held, and three calls
    // show that the hold lasts.
    for (int i = 0; i < 3; ++i) {
        e.set(2, 12.0 + i).call(100);
        EXPECT_EQ(e.out(1), -50.0);
        for (int s = 2; s <= 6; ++s)
            EXPECT_EQ(e.state(s), z[s]) << "State" << s << " held";
    }
    EXPECT_NE(e.state(1), z[1]) << "z1 is never held";

    // With the limits open again the observer moves on, and States 7 to 11 copy States 2 to 6 once
    // more.
    e.set(11, 1000.0).set(12, -1000.0).call(100);
    EXPECT_NE(e.state(2), z[2]);
    for (int s = 2; s <= 6; ++s)
        EXPECT_EQ(e.state(s + 5), e.state(s));
}

TEST_F(ObserverPid, InhibitsStopTheOutputInTheirDirectionOnly)
{
    struct Case {
        const char *name;
        int inhibitPin;
        double setpoint;
        bool frozen;
    } cases[] = {
        {"rise inhibited, rising", 16, 30.0, true},
        {"fall inhibited, falling", 17, 0.0, true},
        {"rise inhibited, falling", 16, 0.0, false},
        {"fall inhibited, rising", 17, 30.0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // One manual call sets the output to 20, well inside the limits, and one automatic call
        // follows with no deviation. Whatever moves the output afterwards then comes from the new
        // set point.
        Element e = pid(1).set(1, 10.0).set(2, 10.0).set(13, 20.0).set(14, 1.5).set(15, 0.0);
        e.call(100);
        e.set(15, 1.0).call(100);
        const double previous = e.out(1);
        e.set(1, k.setpoint).set(k.inhibitPin, 1.0).call(100);
        if (k.frozen) {
            EXPECT_EQ(e.out(1), previous);
            // While inhibited, the integral is recalculated from the held output, here with
            // feedforward 1.5, so that the parts still add up to it.
            EXPECT_NEAR(e.out(3), (((previous - e.out(2)) - e.out(4)) - e.out(5)) - 1.5, 1e-4);
        } else {
            EXPECT_EQ(e.out(1) > previous, k.setpoint > 10.0);
        }
    }
}

TEST_F(ObserverPid, ManualClearsStatesThatBadParametersTurnedIntoNaN)
{
    // A negative In4 × b0 has no observer bandwidth: the states go NaN, and stay so while automatic.
    Element e = pid(1).set(1, 12.0).set(2, 10.0).set(8, -8.0).setStatus(4);
    e.run(3, 100);
    EXPECT_TRUE(std::isnan(e.state(1)));
    EXPECT_TRUE(std::isnan(e.out(1)));
    EXPECT_EQ(e.status(), 4) << "the block checks no parameter";

    // The valid parameter must be back in the same call. Manual overwrites States 1 to 6 without
    // using their old values, so no NaN survives in them.
    e.set(8, 8.0).set(15, 0.0).set(13, 20.0).call(100);
    EXPECT_EQ(e.out(1), 20.0);
    // Manual does not touch States 7 to 11; the automatic calls replace them with fresh copies, so
    // all 11 states can be checked only after this run.
    e.set(15, 1.0).run(5, 100);
    for (int s = 1; s <= 11; ++s)
        EXPECT_TRUE(std::isfinite(e.state(s))) << "State" << s;
    EXPECT_TRUE(std::isfinite(e.out(1)));
}

TEST_F(ObserverPid, DrivesTheProcessToItsSetPoint)
{
    // Observer bandwidth 0.14 or 0.28 per second with one-second steps; the output limit 8 is reached.
    for (double observerFactor : {0.5, 1.0}) {
        // The two bandwidths agree with observer factor × sqrt(In4 × b0): sqrt(1 × 0.08) is about
        // 0.28, and half of that is 0.14.
        SCOPED_TRACE(observerFactor);
        Element model = laggingProcess(bench, 1);
        // The upper limit of 8 replaces the fixture's 100. It lies above the final output of 5, so
        // the loop can saturate on the way and still settle.
        Element c = pid(10).set(1, 10.0).set(10, observerFactor).set(11, 8.0);
        linkLoop(c, model);
        const LoopTrace t = runLoop(c, model, 10.0, 600, 300);
        EXPECT_TRUE(t.finite);
        EXPECT_LT(t.lateError, 0.01) << "settled within 0.1 % from 300 s on";
        EXPECT_EQ(t.uMax, 8.0);
        EXPECT_GE(t.uMin, 0.0);
        EXPECT_NEAR(c.out(1), 5.0, 1e-3);
    }
}

} // namespace
