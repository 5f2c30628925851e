// Edge pulses and counters over sequences of calls, with counts kept in the element record and
// forced outputs put over the results by the engine.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Edges, RiseFromZeroAndFallFromOne)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(127));
    ASSERT_TRUE(bench.load(128));
    struct Sequence {
        unsigned func;
        std::vector<double> in;
        std::vector<double> out;
    };
    const Sequence sequences[] = {
        {127, {0, 0.5, 0.5, 1, 0, 1, 1, -1, 2, -0.0, 3}, {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // The first call compares with the 0 a new record holds.
        {127, {1}, {1}},
        {128, {1, 0.5, 0.5, 1, 2, 0, 1, 1, 0, 1, -3}, {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
    };
    for (const Sequence &s : sequences) {
        Element e = bench.element(10, s.func).output(1, Kind::Bool);
        for (std::size_t i = 0; i < s.in.size(); ++i) {
            SCOPED_TRACE(testing::Message() << s.func << " call " << i + 1 << " in " << s.in[i]);
            e.set(1, s.in[i]).call(100);
            EXPECT_EQ(e.out(1), s.out[i]);
            EXPECT_EQ(e.state(1), s.in[i]);
        }
    }
}

TEST(PulseCounter, CountsRisingEdgesAndResets)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(129));
    Element e = bench.element(10, 129).output(1, Kind::Int);
    struct Step {
        double in1, reset, count;
    };
    const Step steps[] = {
        {0, 0, 0}, {1, 0, 1}, {1, 0, 1}, {0, 0, 1}, {2, 0, 2}, {0, 0, 2}, {0.5, 0, 3},
        {0, 0.5, 0},            // any positive reset
        {1, 1, 0}, {1, 0, 0},   // a reset call still takes the input as the previous one
        {0, -1, 0}, {1, -1, 1}, // a negative reset does not reset
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        e.set(1, s.in1).set(2, s.reset).call(100);
        EXPECT_EQ(e.out(1), s.count);
        EXPECT_FALSE(e.rangeError());
    }
}

TEST(PulseCounter, RangeBitShowsTheCountCarriedIn)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(129));
    Element e = bench.element(10, 129).output(1, Kind::Int).setOut(1, 9999999);
    e.set(1, 1).call(100);
    EXPECT_EQ(e.out(1), 10000000);
    EXPECT_FALSE(e.rangeError());
    e.set(1, 0).call(100);
    EXPECT_TRUE(e.rangeError());
    e.set(1, 1).call(100); // counting goes on
    EXPECT_EQ(e.out(1), 10000001);
    EXPECT_TRUE(e.rangeError());
    e.set(2, 1).call(100); // tested before the reset
    EXPECT_EQ(e.out(1), 0);
    EXPECT_TRUE(e.rangeError());
    e.call(100);
    EXPECT_FALSE(e.rangeError());
}

TEST(PulseCounter, CountsOnFromAForcedCount)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(129));
    Element e = bench.element(10, 129).output(1, Kind::Int).setOut(1, 3).setForce(1, 7).setStatus(1);
    e.set(1, 0).call(100).set(1, 1).call(100);
    EXPECT_EQ(e.out(1), 7);
    e.setStatus(0).set(1, 0).call(100).set(1, 1).call(100);
    EXPECT_EQ(e.out(1), 8);
}

namespace {

struct StepCounterBench {
    StepCounterBench()
    {
        ok = bench.load(130);
        e = bench.element(10, 130, 2).output(1, Kind::Int).output(2, Kind::Bool);
    }
    // In2 reset, In3 high, In4 low, In5 base, In6 step.
    void setup(double high, double low, double base, double step)
    {
        e.set(2, 0).set(3, high).set(4, low).set(5, base).set(6, step);
    }
    void pulse()
    {
        e.set(1, 1).call(100);
        e.set(1, 0).call(100);
    }
    BlockBench bench;
    Element e{bench, 10};
    bool ok = false;
};

} // namespace

TEST(StepCounter, StepsBetweenLimitsAndLeavesALimitAtOnce)
{
    StepCounterBench t;
    ASSERT_TRUE(t.ok);
    Element &e = t.e;
    t.setup(3, 0, 0, 1);
    e.set(1, 0).call(100);
    EXPECT_EQ(e.out(1), 0);
    EXPECT_EQ(e.out(2), 1); // at the low limit
    struct Step {
        double in1, step, count, atLimit, offset, unlimited;
    };
    const Step steps[] = {
        {1, 1, 1, 0, 1, 1}, {1, 1, 1, 0, 1, 1}, {0, 1, 1, 0, 1, 1}, {1, 1, 2, 0, 2, 2}, {0, 1, 2, 0, 2, 2},
        {1, 1, 3, 1, 3, 3}, {0, 1, 3, 1, 3, 3}, {1, 1, 3, 1, 3, 4}, // pushed against the limit: re-based
        {0, 1, 3, 1, 3, 3}, {1, 1, 3, 1, 3, 4}, {0, -1, 3, 1, 3, 3},
        {1, -1, 2, 0, 2, 2}, // one step down leaves the limit
        {0.5, -1, 2, 0, 2, 2}, {1, -1, 2, 0, 2, 2}, // only a rise from exactly 0 counts
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        e.set(1, s.in1).set(6, s.step).call(100);
        EXPECT_EQ(e.out(1), s.count);
        EXPECT_EQ(e.out(2), s.atLimit);
        EXPECT_EQ(e.state(2), s.offset);
        EXPECT_EQ(e.state(3), s.unlimited);
    }
}

TEST(StepCounter, ResetBaseAndCrossedLimits)
{
    StepCounterBench t;
    ASSERT_TRUE(t.ok);
    Element &e = t.e;
    t.setup(5, -5, 2, 1);
    for (int i = 0; i < 4; ++i)
        t.pulse();
    EXPECT_EQ(e.out(1), 5);
    EXPECT_EQ(e.state(3), 5);
    // In a reset call Out2 still shows the last count's limit state.
    e.set(2, 1).set(1, 1).call(100);
    EXPECT_EQ(e.out(1), 2);
    EXPECT_EQ(e.out(2), 1);
    EXPECT_EQ(e.state(2), 0);
    EXPECT_EQ(e.state(1), 0); // the previous input is not taken in a reset call
    e.set(2, 0).set(1, 0).call(100);
    EXPECT_EQ(e.out(1), 2);
    EXPECT_EQ(e.out(2), 0);
    // The count follows the base at once.
    e.set(5, 4).call(100);
    EXPECT_EQ(e.out(1), 4);
    // High limit below the low one: always the low limit.
    t.setup(5, 10, 0, 1);
    for (int i = 0; i < 3; ++i) {
        t.pulse();
        EXPECT_EQ(e.out(1), 10);
        EXPECT_EQ(e.state(2), 10);
    }
}

TEST(StepCounter, ForcedCountAndRangeBit)
{
    StepCounterBench t;
    ASSERT_TRUE(t.ok);
    Element &e = t.e;
    t.setup(100, -100, 2, 1);
    e.setForce(1, 7).setStatus(1).set(1, 0).call(100);
    EXPECT_EQ(e.out(1), 7);
    EXPECT_EQ(e.state(2), 5);
    e.setStatus(0);
    t.pulse();
    EXPECT_EQ(e.out(1), 8);

    // A range bit left by the previous call makes the status word 5: the force is not taken in.
    t.setup(1e7, -1e7, 9000000, 1);
    e.set(2, 1).call(100);
    EXPECT_EQ(e.out(1), 9000000);
    EXPECT_TRUE(e.rangeError());
    e.set(2, 0).setStatus(static_cast<std::uint16_t>(e.status() | 1)).call(100);
    EXPECT_EQ(e.out(1), 7); // forced by the engine
    EXPECT_EQ(e.state(2), 0);
    EXPECT_TRUE(e.rangeError());
    t.setup(100, -1e7, -8388608, 0);
    e.setStatus(0).call(100);
    EXPECT_EQ(e.out(1), -8388608);
    EXPECT_FALSE(e.rangeError());
    e.set(5, -8388609).call(100);
    EXPECT_TRUE(e.rangeError());
}

TEST(RunTimeCounter, CarriesWholeSecondsAndKeepsTheRest)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(165));
    Element e = bench.element(10, 165).output(1, Kind::Int).output(2, Kind::Int);
    struct Step {
        double running, hold, reset;
        int times;
        double out1, out2, rest1, rest2;
    };
    const Step steps[] = {
        {1, 0, 0, 3, 0, 0, 900, 0},   {1, 0, 0, 1, 1, 0, 200, 0},    {1, 0, 0, 3, 2, 0, 100, 0},
        {1, 0, 0, 4, 3, 0, 300, 0},   {0, 0, 0, 4, 3, 1, 300, 200},  {1, 1, 0, 5, 3, 1, 300, 200},
        {0.5, 0, 0, 5, 3, 1, 300, 200}, {0, 0, 1, 1, 0, 0, 0, 0},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        e.set(1, s.running).set(2, s.hold).set(3, s.reset).run(s.times, 300);
        EXPECT_EQ(e.out(1), s.out1);
        EXPECT_EQ(e.out(2), s.out2);
        EXPECT_EQ(e.state(1), s.rest1);
        EXPECT_EQ(e.state(2), s.rest2);
        EXPECT_FALSE(e.rangeError());
    }
}

TEST(RunTimeCounter, ForcedCountsAndRangeBit)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(165));
    struct Case {
        std::uint16_t word;
        double out1, out2, rest1, rest2;
    };
    // Before the call: counts 2 and 3, rests 500 and 600, forces 10 and 20; In1 = 1, dt = 300.
    const Case cases[] = {
        {1, 10, 3, 0, 600},   // the running count takes the force, its rest is dropped
        {2, 2, 20, 800, 0},
        {3, 10, 20, 800, 600}, // both forced: neither is taken in (the engine still forces both)
        {5, 10, 3, 800, 600},  // a range bit left over spoils the word
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        Element e = bench.element(10, 165).output(1, Kind::Int).output(2, Kind::Int);
        e.setOut(1, 2).setOut(2, 3).setState(1, 500).setState(2, 600).setForce(1, 10).setForce(2, 20);
        e.setStatus(c.word).set(1, 1).call(300);
        EXPECT_EQ(e.out(1), c.out1);
        EXPECT_EQ(e.out(2), c.out2);
        EXPECT_EQ(e.state(1), c.rest1);
        EXPECT_EQ(e.state(2), c.rest2);
    }
    // Only a count beyond the int32 range sets the bit; a float output can hold one.
    Element e = bench.element(10, 165).output(1, Kind::Real).setOut(1, 3e9).set(1, 0).set(3, 0).call(300);
    EXPECT_TRUE(e.rangeError());
    e.set(3, 1).call(300);
    EXPECT_FALSE(e.rangeError());
}
