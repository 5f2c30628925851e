// StepSequencer8 (170) through the element call path.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr unsigned kSequencer = 170;

class Sequencer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bench.load(kSequencer)); }

    // A fresh element of its own records: steps in use, every step time 5 s and every time-out 10 s.
    Element make(double steps = 3)
    {
        Element e = bench.element(head, kSequencer, 7).set(15, steps);
        head += 10;
        for (int k = 1; k <= 8; ++k)
            e.set(15 + k, 5.0).set(23 + k, 10.0);
        return e;
    }
    // In1 1 then 0: the second call is the start call.
    static void start(Element &e, std::uint16_t dt = 1000)
    {
        e.set(1, 1).call(dt);
        e.set(1, 0).call(dt);
    }
    // The active step as the step outputs show it: 0 when none, -1 when more than one.
    static int shownStep(const Element &e)
    {
        int shown = 0;
        for (int k = 1; k <= 8; ++k) {
            if (e.out(6 + k) == 1.0)
                shown = shown == 0 ? k : -1;
        }
        return shown;
    }

    BlockBench bench;
    unsigned head = 10;
};

TEST_F(Sequencer, StartsOnAFallingEdgeOfIn1)
{
    Element e = make();
    e.set(1, 1).call(1000);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(4), 0.0);
    e.set(1, 0).call(1000);
    EXPECT_EQ(e.state(6), 1.0);
    EXPECT_EQ(e.out(1), 1.0);
    EXPECT_EQ(shownStep(e), 1);
    EXPECT_EQ(e.out(4), 1.0);
    EXPECT_EQ(e.out(3), 4.0); // the start call already counts
    EXPECT_EQ(e.out(2), 1.0);
    e.call(1000);
    EXPECT_EQ(e.state(6), 0.0);
    EXPECT_EQ(e.out(3), 3.0);

    // Neither a rising edge nor a drop from a value other than 1 starts it.
    Element idle = make();
    for (double in1 : {0.0, 1.0, 1.0, 0.5, 0.0, 2.0, 0.0}) {
        idle.set(1, in1).call(1000);
        EXPECT_EQ(idle.out(1), 0.0) << in1;
        EXPECT_EQ(idle.out(4), 0.0) << in1;
    }

    // A falling edge in a later step starts again from step 1.
    e.set(5, 1).call(1000);
    e.set(5, 0);
    ASSERT_EQ(e.out(1), 2.0);
    start(e);
    EXPECT_EQ(e.out(1), 1.0);
    EXPECT_EQ(shownStep(e), 1);
    EXPECT_EQ(e.out(2), 1.0);
}

TEST_F(Sequencer, StepTimeEndsTheStepInTheFollowingCall)
{
    Element e = make();
    start(e); // call 1 of step 1
    for (double remaining : {3.0, 2.0, 1.0}) {
        e.call(1000);
        EXPECT_EQ(e.out(3), remaining);
        EXPECT_EQ(e.out(1), 1.0);
    }
    e.call(1000); // call 5: the time is up and marked
    EXPECT_EQ(e.out(3), 0.0);
    EXPECT_EQ(e.out(1), 1.0);
    EXPECT_EQ(e.state(2), 1.0);
    EXPECT_EQ(e.out(2), 0.0);
    e.call(1000); // call 6: step 2
    EXPECT_EQ(e.out(1), 2.0);
    EXPECT_EQ(shownStep(e), 2);
    EXPECT_EQ(e.out(3), 4.0);

    // A step time of 0 lets step 3 last exactly one call.
    e.set(18, 0.0).set(6, 1).call(1000);
    e.set(6, 0);
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(e.out(3), -1.0);
    e.call(1000);
    EXPECT_EQ(e.out(6), 1.0); // past the last step in use
}

TEST_F(Sequencer, WaysAStepEnds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        int pin;
        double value;
        double step; // after one call in step 1
    };
    const Case cases[] = {
        {"own condition", 5, 1, 2},
        {"condition 0.5", 5, 0.5, 1},
        {"next step's condition", 6, 1, 1},
        {"word bit 0", 13, 1, 2},
        {"word bit 1 only", 13, 2, 1},
        {"word 3", 13, 3, 3},
        {"word 5: bit 2 is not step 2's", 13, 5, 2},
        {"word 1.5", 13, 1.5, 2},
        {"negative word", 13, -1, 1},
        {"word NaN", 13, nan, 1},
        {"word 255 to done", 13, 255, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = make(8);
        start(e);
        e.set(c.pin, c.value).call(1000);
        EXPECT_EQ(e.state(1), c.step);
        if (c.step == 9) {
            EXPECT_EQ(e.out(1), 0.0);
            EXPECT_EQ(e.out(6), 1.0);
            EXPECT_EQ(shownStep(e), 0);
        } else {
            EXPECT_EQ(e.out(1), c.step);
            EXPECT_EQ(shownStep(e), c.step);
            // A step entered in this call has its first dt counted.
            EXPECT_EQ(e.out(2), c.step == 1 ? 2.0 : 1.0);
        }
    }

    // Conditions already there at the start call run through steps 1 and 2 at once.
    Element e = make(8);
    e.set(5, 1).set(6, 1);
    start(e);
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(shownStep(e), 3);
}

TEST_F(Sequencer, DoneAfterTheLastStepInUse)
{
    Element e = make(2);
    start(e);
    e.set(5, 1).call(1000);
    e.set(5, 0).set(6, 1).call(1000);
    e.set(6, 0);
    EXPECT_EQ(e.state(1), 9.0);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(6), 1.0);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(shownStep(e), 0);
    e.run(10, 1000);
    EXPECT_EQ(e.out(6), 1.0);
    EXPECT_EQ(e.out(4), 0.0);

    // A new start leaves the done state.
    start(e);
    EXPECT_EQ(e.out(6), 0.0);
    EXPECT_EQ(e.out(1), 1.0);

    // With a negative step count even the idle sequencer is done.
    Element none = make(-1);
    none.call(1000);
    EXPECT_EQ(none.out(6), 1.0);
    EXPECT_EQ(none.state(1), 9.0);
    EXPECT_FALSE(none.paramError());
}

TEST_F(Sequencer, ResetStopsTheSequence)
{
    Element e = make();
    start(e);
    e.set(5, 1).call(1000);
    e.set(5, 0).call(1000);
    ASSERT_EQ(e.out(1), 2.0);
    e.set(2, 1).call(1000);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(3), 0.0);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(shownStep(e), 0);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.state(8), 0.0);
    e.set(2, 0).run(3, 1000);
    EXPECT_EQ(e.out(1), 0.0);
}

TEST_F(Sequencer, TimeOutAlarmStopsTheSequenceUntilAcknowledged)
{
    Element e = make();
    e.set(16, 10.0).set(24, 2.0); // step 1: 10 s step time, 2 s time-out
    start(e);
    e.call(1000);
    EXPECT_EQ(e.out(5), 0.0);
    e.call(1000); // 3000 ms > 2000 ms
    EXPECT_EQ(e.out(5), 1.0);
    EXPECT_EQ(e.state(4), 1.0);
    EXPECT_EQ(e.out(1), 1.0);

    e.call(1000);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(shownStep(e), 0);
    EXPECT_EQ(e.out(5), 1.0);
    e.set(5, 1).run(3, 1000);
    e.set(5, 0);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(5), 1.0);

    e.set(32, 1).call(1000);
    EXPECT_EQ(e.out(5), 0.0);
    EXPECT_EQ(e.state(4), 0.0);
    e.set(32, 0).run(3, 1000);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(5), 0.0);
    start(e);
    EXPECT_EQ(e.out(1), 1.0);
    EXPECT_EQ(e.out(5), 0.0);

    // A time-out longer than the step time never fires: the step timer restarts first.
    Element slow = make(8);
    for (int k = 1; k <= 8; ++k)
        slow.set(15 + k, 2.0).set(23 + k, 3.0);
    start(slow);
    for (int i = 0; i < 30; ++i) {
        slow.call(1000);
        ASSERT_EQ(slow.out(5), 0.0) << "call " << i;
    }
    EXPECT_EQ(slow.out(6), 1.0);
}

TEST_F(Sequencer, PauseFreezesTimeAndTransitionsButNotTheReset)
{
    Element e = make();
    start(e);
    e.set(5, 1).call(1000);
    e.set(5, 0).call(1000);
    ASSERT_EQ(e.out(1), 2.0);
    ASSERT_EQ(e.out(2), 2.0);

    e.set(14, 1).set(6, 1).run(5, 1000);
    EXPECT_EQ(e.out(1), 2.0);
    EXPECT_EQ(e.out(2), 2.0);
    EXPECT_EQ(e.out(3), 3.0);
    EXPECT_EQ(e.out(4), 1.0);
    e.set(14, -0.5).call(1000); // any value other than 0 pauses
    EXPECT_EQ(e.out(1), 2.0);
    EXPECT_EQ(e.out(2), 2.0);

    e.set(14, 0).set(6, 0).call(1000); // runs on from the frozen time
    EXPECT_EQ(e.out(2), 3.0);

    // A falling edge while paused resets without starting.
    e.set(14, 1);
    start(e);
    EXPECT_EQ(e.out(1), 0.0);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(shownStep(e), 0);

    Element r = make();
    start(r);
    r.set(14, 1).set(2, 1).call(1000);
    EXPECT_EQ(r.out(1), 0.0);
    EXPECT_EQ(r.out(4), 0.0);
}

TEST_F(Sequencer, ManualSelection)
{
    Element e = make(8);
    e.set(3, 1).set(4, 4).call(1000);
    EXPECT_EQ(e.out(1), 4.0);
    EXPECT_EQ(shownStep(e), 4);
    EXPECT_EQ(e.out(4), 1.0);
    EXPECT_EQ(e.out(3), 4.0);
    // Transitions wait while the selection is on.
    e.set(8, 1).call(1000);
    EXPECT_EQ(e.out(1), 4.0);
    e.set(8, 0);

    // Also while paused.
    e.set(14, 1).set(4, 2).call(1000);
    EXPECT_EQ(e.out(1), 2.0);
    EXPECT_EQ(shownStep(e), 2);

    // A step number between steps: shown and running, but no step actions.
    e.set(4, 2.5).call(1000);
    EXPECT_EQ(e.out(1), 2.5);
    EXPECT_EQ(e.out(4), 1.0);
    EXPECT_EQ(shownStep(e), 2);

    // Beyond the steps in use: done.
    e.set(15, 3).set(4, 4).call(1000);
    EXPECT_EQ(e.state(1), 9.0);
    EXPECT_EQ(e.out(6), 1.0);
    EXPECT_EQ(e.out(1), 0.0);

    // Back to automatic at step 3 of 8.
    e.set(15, 8).set(4, 3).call(1000);
    e.set(3, 0).set(14, 0).call(1000);
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(shownStep(e), 3);
}

TEST_F(Sequencer, NegativeTimesAreParameterErrors)
{
    for (int pin = 16; pin <= 31; ++pin) {
        SCOPED_TRACE(pin);
        Element e = make().setStatus(1);
        e.set(pin, -1.0).call(1000);
        EXPECT_EQ(e.status(), 1 + 8);
        e.set(pin, 0.0).call(1000);
        EXPECT_EQ(e.status(), 1);
    }
    Element nan = make();
    nan.set(20, std::numeric_limits<double>::quiet_NaN()).call(1000);
    EXPECT_FALSE(nan.paramError());

    // A negative step time ends its step after one call.
    Element quick = make();
    quick.set(16, -1.0);
    start(quick);
    EXPECT_EQ(quick.out(1), 1.0);
    EXPECT_TRUE(quick.paramError());
    quick.call(1000);
    EXPECT_EQ(quick.out(1), 2.0);

    // A negative time-out raises the alarm as soon as its step is active.
    Element alarm = make();
    alarm.set(24, -1.0);
    start(alarm);
    EXPECT_EQ(alarm.out(5), 1.0);
    EXPECT_EQ(alarm.state(4), 1.0);
}

} // namespace
