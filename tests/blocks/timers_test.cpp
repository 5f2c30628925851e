// Delay and pulse timers over whole sequences of calls: the elapsed time comes back from the
// record as float32 in every call, and forced outputs are put over the results by the engine.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// One call (or `times` equal calls) of a preset timer and what its record holds afterwards.
struct Step {
    double in1;
    std::uint16_t dt;
    double out1, out2, elapsed;
    int times = 1;
};

struct Sequence {
    const char *what;
    unsigned func;
    double preset;
    std::vector<Step> steps;
};

// The state that holds the elapsed time.
int elapsedState(unsigned func) { return func == 125 || func == 126 ? 2 : 1; }

Element presetTimer(BlockBench &bench, unsigned func, double preset)
{
    return bench.element(10, func).output(1, Kind::Bool).set(2, preset);
}

} // namespace

TEST(PresetTimers, SequencesOfCalls)
{
    BlockBench bench;
    for (unsigned func : {121u, 122u, 123u, 124u, 125u, 126u})
        ASSERT_TRUE(bench.load(func));
    const Sequence sequences[] = {
        {"on-delay fires in the fourth call", 121, 2,
         {{1, 500, 0, 1.5, 500}, {1, 500, 0, 1, 1000}, {1, 500, 0, 0.5, 1500}, {1, 500, 1, 0, 2000},
          {1, 500, 1, 0, 2000}, // parked at the preset
          {0.9, 500, 0, 2, 0}, {1, 500, 0, 1.5, 500}}},
        {"on-delay without preset", 121, 0, {{0, 100, 0, 0, 0}, {1, 100, 1, 0, 0}}},
        {"on-delay in minutes fires in the sixtieth call", 123, 1,
         {{1, 1000, 0, f32(1000.0 / 60000.0), 59000, 59}, {1, 1000, 1, 0, 60000}, {0, 1000, 0, 1, 0}}},
        {"level-triggered off-delay", 124, 1,
         {{0, 30000, 1, 0.5, 30000}, {0, 30000, 0, 0, 60000}, {0, 30000, 0, 0, 60000}, {1, 30000, 1, 1, 0},
          {0.5, 30000, 1, 1, 0}, {0, 15000, 1, 0.75, 15000}}},
        {"edge-triggered off-delay", 122, 2,
         {{0, 500, 0, 0, 0},                  // never on: nothing times
          {1, 500, 1, 2, 0}, {1, 500, 1, 2, 0}, // rising edge, then held
          {0, 500, 1, f32(1.499), 501},        // the delay starts at 1 ms
          {0, 500, 1, f32(0.999), 1001}, {0, 500, 1, f32(0.499), 1501}, {0, 500, 0, 0, 2000},
          {0, 500, 0, 0, 2000}, {1, 500, 1, 2, 0}, {0, 500, 1, f32(1.499), 501},
          {1, 500, 1, 2, 0}}},                 // a new rise stops the delay
        {"edge-triggered off-delay without preset", 122, 0,
         {{1, 100, 1, 0, 0}, {0, 100, 0, 0, 0}, {0, 100, 0, 0, 0}}},
        {"one-call trigger gives the whole pulse", 125, 1.5,
         {{1, 500, 1, 1, 500}, {0, 500, 1, 0.5, 1000}, {0, 500, 0, 0, 1500}, {0, 500, 0, 1.5, 0}}},
        {"held trigger gives one pulse", 125, 1,
         {{1, 500, 1, 0.5, 500}, {1, 500, 0, 0, 1000}, {1, 500, 0, 0, 1000}, {0, 500, 0, 1, 0},
          {1, 500, 1, 0.5, 500}}},
        {"limited pulse follows a short input", 126, 2,
         {{1, 500, 1, 1.5, 500}, {1, 500, 1, 1, 1000}, {0, 500, 0, 2, 0}, {0.5, 500, 0, 2, 0}}},
        {"limited pulse cuts a long input", 126, 2,
         {{1, 500, 1, 0.5, 1500, 3}, {1, 500, 0, 0, 2000}, {1, 500, 0, 0, 2000}, {0, 500, 0, 2, 0}}},
    };
    for (const Sequence &s : sequences) {
        Element e = presetTimer(bench, s.func, s.preset);
        int n = 0;
        for (const Step &st : s.steps) {
            SCOPED_TRACE(testing::Message() << s.func << " " << s.what << ", step " << ++n);
            e.set(1, st.in1).run(st.times, st.dt);
            EXPECT_EQ(e.out(1), st.out1);
            EXPECT_EQ(e.out(2), f32(st.out2));
            EXPECT_EQ(e.state(elapsedState(s.func)), st.elapsed);
            EXPECT_EQ(e.status(), 0);
        }
    }
}

TEST(PresetTimers, ForcedOutput2SetsTheRemainingTime)
{
    BlockBench bench;
    struct Case {
        unsigned func;
        double in1, preset, forced;
        std::uint16_t dt;
        double forcedElapsed; // in every forced call
        int callsToRunOut;    // after the force ends
        double endOut1;
    };
    const Case cases[] = {
        {121, 1, 10, 3, 1000, 7000, 3, 1},
        {123, 1, 2, 0.5, 10000, 90000, 3, 1},
        {124, 0, 1, 0.25, 5000, 45000, 3, 0},
        {125, 1, 10, 4, 1000, 6000, 4, 0},
        {126, 1, 10, 4, 1000, 6000, 4, 0},
        // Adopted before the delay advances, and while the input stays on.
        {122, 1, 10, 4, 1000, 7000, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.func);
        ASSERT_TRUE(bench.load(c.func));
        Element e = presetTimer(bench, c.func, c.preset).set(1, c.in1).setForce(2, c.forced).setStatus(2);
        if (c.func == 122)
            e.setState(2, 1); // input already on: no rising edge
        for (int i = 0; i < 3; ++i) {
            e.call(c.dt);
            EXPECT_EQ(e.state(elapsedState(c.func)), c.forcedElapsed);
            EXPECT_EQ(e.out(2), f32(c.forced));
            EXPECT_EQ(e.out(1), 1 - c.endOut1);
        }
        e.setStatus(0);
        for (int i = 1; i < c.callsToRunOut; ++i) {
            e.call(c.dt);
            EXPECT_EQ(e.out(1), 1 - c.endOut1) << "call " << i;
        }
        e.call(c.dt);
        EXPECT_EQ(e.out(1), c.endOut1);
        EXPECT_EQ(e.out(2), 0);
    }
}

TEST(PresetTimers, OnlyTheWholeStatusWord2AdoptsTheForce)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(121));
    struct Case {
        std::uint16_t word;
        double elapsed;
    };
    const Case cases[] = {
        {3, 2000}, {6, 2000},
        {10, 7000}, // the preset check has cleared the parameter bit before the test
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        Element e = presetTimer(bench, 121, 10).set(1, 1).setForce(2, 3).setStatus(c.word);
        e.call(1000).call(1000);
        EXPECT_EQ(e.state(1), c.elapsed);
        EXPECT_EQ(e.out(2), 3); // the engine puts the force over the output in any case
    }
}

TEST(PresetTimers, PresetChecks)
{
    BlockBench bench;
    for (unsigned func : {121u, 122u, 123u, 124u, 125u, 126u}) {
        SCOPED_TRACE(func);
        ASSERT_TRUE(bench.load(func));
        // A negative preset: only the bit changes, whatever the inputs would start.
        for (double in1 : {0.0, 1.0}) {
            Element e = presetTimer(bench, func, -1).set(1, in1).setOut(1, 1).setOut(2, 7);
            e.setState(1, 1).setState(2, 1).setStatus(4).call(500);
            EXPECT_EQ(e.out(1), 1);
            EXPECT_EQ(e.out(2), 7);
            EXPECT_EQ(e.state(1), 1);
            EXPECT_EQ(e.state(2), 1);
            EXPECT_EQ(e.status(), 12);
            // The largest accepted preset clears the bit again.
            e.set(2, 9999999).call(500);
            EXPECT_EQ(e.status(), 4);
        }
    }
    // Too large is flagged but still timed.
    Element e = presetTimer(bench, 121, 1e7).set(1, 1).call(500).call(500);
    EXPECT_TRUE(e.paramError());
    EXPECT_EQ(e.state(1), 1000);
    EXPECT_EQ(e.out(2), f32(1e7 - 1));
}

TEST(PresetTimers, ElapsedTimeKeepsFloatPrecision)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(121));
    Element e = presetTimer(bench, 121, 20000).set(1, 1).setState(1, 16777216); // 2^24 ms
    e.run(5, 1);
    EXPECT_EQ(e.state(1), 16777216); // + 1 ms rounds back in every call
    e.call(2);
    EXPECT_EQ(e.state(1), 16777218);
    EXPECT_EQ(e.out(1), 0);
}

TEST(LatchedDelayTimer, ArmsLatchesAndResets)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(167));
    Element e = bench.element(10, 167).output(1, Kind::Bool);
    struct Step {
        double start, cancel, reset, delay;
        double out1, elapsed, armed;
        bool paramError;
    };
    const Step steps[] = {
        {1, 0, 0, 2, 0, 1000, 1, false}, // the start call already counts
        {0, 0, 0, 2, 0, 2000, 1, false}, // runs on without the start; 2000 is not past 2000
        {0, 0, 0, 2, 1, 2000, 0, false}, // third call: 3000 > 2000
        {0, 0, 0, 2, 1, 2000, 0, false},
        {0, 1, 0, 2, 1, 0, 0, false},    // a cancel leaves the latched output
        {0, 0, 1, 2, 0, 0, 0, false},
        {1, 0, 0, 2, 0, 1000, 1, false}, {0, 0.5, 0, 2, 0, 0, 0, false}, // cancel: any non-zero
        {0, 0, 0, 2, 0, 0, 0, false},    // not armed any more
        {1, 0, 0, -1, 0, 0, 0, true},    // negative delay: nothing starts
        {1, 0, 0, 0, 1, 0, 0, false},    // no delay: 1000 > 0 in the start call
        {1, 0, 1, -1, 0, 0, 0, true},    // the reset works with a bad delay too
        {1, 0, 0.5, 2, 0, 1000, 1, false}, {1, 0, 1, 2, 0, 0, 0, false},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        e.set(1, s.start).set(2, s.cancel).set(3, s.reset).set(4, s.delay).call(1000);
        EXPECT_EQ(e.out(1), s.out1);
        EXPECT_EQ(e.state(1), s.elapsed);
        EXPECT_EQ(e.state(2), s.armed);
        EXPECT_EQ(e.paramError(), s.paramError);
    }
}

TEST(MinDurationLatch, NeedsTheSignalForTheMinimumWithoutABreak)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(169));
    Element e = bench.element(10, 169).output(1, Kind::Bool);
    struct Step {
        double restart, signal, reset, minimum;
        double out1, elapsed, pending;
        bool paramError;
        int times = 1;
    };
    const Step steps[] = {
        {0, 1, 0, 5, 0, 3000, 1, false, 3},
        {0, 0, 0, 5, 0, 0, 1, false},    // a break at 4000 ms starts over
        {0, 2, 0, 5, 0, 4000, 1, false, 4},
        {0, 0, 0, 5, 1, 5000, 0, false}, // the first quiet call after the minimum latches
        {0, 0, 0, 5, 1, 6000, 0, false}, // no longer limited
        {0, 1, 1, 5, 0, 0, 0, false},    // reset keeps the pending flag
        {0, 0, 0, 5, 0, 0, 1, false},
        {1, 1, 0, 5, 0, 1000, 1, false, 10}, // a held restart measures only the last call
        {1, 0, 0, 5, 0, 0, 1, false},
        {0, 1, 0, -1, 0, 0, 1, true},    // negative minimum: nothing is measured
        {0, 1, 1, -1, 0, 0, 1, true},
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        e.set(1, s.restart).set(2, s.signal).set(3, s.reset).set(4, s.minimum).run(s.times, 1000);
        EXPECT_EQ(e.out(1), s.out1);
        EXPECT_EQ(e.state(1), s.elapsed);
        EXPECT_EQ(e.state(2), s.pending);
        EXPECT_EQ(e.paramError(), s.paramError);
    }
}

TEST(MinDurationLatch, ZeroMinimumLatchesAtOnce)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(169));
    Element e = bench.element(10, 169).output(1, Kind::Bool).set(4, 0).set(2, 0).call(1000);
    EXPECT_EQ(e.out(1), 1);
    EXPECT_EQ(e.state(2), 0);
}
