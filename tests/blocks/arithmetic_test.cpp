// Arithmetic blocks: sums, products, quotients, power, integer division, rounding and averages.
#include "basiccases.h"

#include <gtest/gtest.h>

#include <vector>

using namespace basiccases;

namespace {
// Status bits the blocks must leave alone: range error and an unused bit.
constexpr std::uint16_t kOtherBits = 4 | 16;
} // namespace

// The inputs are picked so that a changed order of evaluation gives another value, and each output
// starts at 77 to expose a block that writes nothing.
TEST(Arithmetic, SumsAndProductsInTheWrittenOrder)
{
    struct Case {
        unsigned funcNo;
        std::vector<double> in;
        double expected;
    };
    // Block 63 is In1 × In2 + In3 × In4 + In5: 6 + 20 + 6 = 32. Block 66 is (In1 × In2 + In3) ×
    // (In4 × In5 + In6): 7 × 26 = 182, and 0 × infinity gives its NaN row. Block 402 is In1 + In2
    // − In3. The 1.0e30 rows pin left-to-right adding: a 1 added to 1.0e30 is lost, while
    // cancelling first leaves it. Six negative zeros give +0.0, as a sum started from +0.0 does.
    const Case cases[] = {
        {61, {2.5, -4.0}, -1.5}, {61, {-0.0, -0.0}, -0.0}, {61, {kInf, -kInf}, kNaN},
        {62, {1, 2, 3, 4, 5, 6}, 21.0}, {62, {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0}, 0.0},
        {62, {1.0e30, 1, -1.0e30, 0, 0, 0}, 0.0}, {62, {1.0e30, -1.0e30, 1, 0, 0, 0}, 1.0},
        {63, {2, 3, 4, 5, 6}, 32.0}, {63, {-0.0, 1, -0.0, 1, -0.0}, -0.0},
        {66, {2, 3, 1, 4, 5, 6}, 182.0}, {66, {1, 1, -1, kInf, 1, 0}, kNaN},
        {402, {5, 3, 10}, -2.0}, {402, {-0.0, -0.0, 0.0}, -0.0}, {402, {1.0e30, 1, 1.0e30}, 0.0},
    };
    BlockBench bench;
    for (unsigned n : {61u, 62u, 63u, 66u, 402u})
        ASSERT_TRUE(bench.load(n));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " block " << c.funcNo);
        Element e = bench.element(10, c.funcNo).setOut(1, 77.0);
        for (int k = 1; k <= static_cast<int>(c.in.size()); ++k)
            e.set(k, c.in[k - 1]);
        // EXPECT_EQ would take 0.0 for -0.0 and would fail on an expected NaN.
        EXPECT_TRUE(same(e.call().out(1), c.expected));
        EXPECT_EQ(e.status(), 0);
    }
}

// The steps of a case share one element, so a held output shows as the result of the step before:
// 7 / -0.0 leaves the 3.5 of 7 / 2.
TEST(Arithmetic, QuotientsHoldOnAZeroDenominator)
{
    struct Step {
        std::vector<double> in;
        double out;
        bool error;
    };
    struct Case {
        unsigned funcNo;
        std::vector<Step> steps;
    };
    // Block 68 divides In1 × In2 + In3 by In4 × In5 + In6. Its first denominator is 4 × 0.5 − 2 =
    // 0 though no input is zero; its second row gives 5 / 2 = 2.5. A NaN denominator is not zero,
    // so it divides and raises no error.
    const Case cases[] = {
        {67, {{{7, 0}, 77, true}, {{7, 2}, 3.5, false}, {{7, -0.0}, 3.5, true}, {{1, kNaN}, kNaN, false},
              {{-1, 0.5}, -2, false}}},
        {68, {{{1, 2, 3, 4, 0.5, -2}, 77, true}, {{1, 2, 3, 4, 0.5, 0}, 2.5, false},
              {{1, 2, 3, 0, 0, -0.0}, 2.5, true}, {{1, 2, -2, 1, 1, 0}, 0, false}, {{1, 2, -2, -1, 1, 0}, -0.0, false}}},
    };
    BlockBench bench;
    for (const Case &c : cases) {
        ASSERT_TRUE(bench.load(c.funcNo));
        Element e = bench.element(10, c.funcNo).setOut(1, 77.0).setStatus(kOtherBits);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "block " << c.funcNo << " step " << i);
            const Step &s = c.steps[i];
            for (int k = 1; k <= static_cast<int>(s.in.size()); ++k)
                e.set(k, s.in[k - 1]);
            e.call();
            EXPECT_TRUE(same(e.out(1), s.out));
            // Bit 8 follows the latest call: a zero denominator sets it and the next good step
            // clears it, so the word is 28 or 20.
            EXPECT_EQ(e.status(), kOtherBits | (s.error ? 8 : 0));
        }
    }
}

TEST(Arithmetic, PowerHoldsForZeroToANegativePower)
{
    struct Case {
        double base, exponent;
        double expected;
    };
    // 77 marks a held output, expected for a zero of either sign raised to a negative power. The
    // other rows match std::pow, where NaN to the power 0 is 1; 10 to the 40th exceeds the float32
    // maximum of about 3.4e38 and reads as infinity.
    const Case cases[] = {
        {0, -1, 77}, {-0.0, -2, 77}, {-8, 1.0 / 3.0, kNaN}, {0, 0, 1}, {2, 10, 1024},
        {-2, 3, -8}, {0, 2, 0},      {4, 0.5, 2},            {10, 40, kInf}, {kNaN, 0, 1},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(69));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // No status bit changes, whatever the outcome.
        Element e = fresh(bench, 69, {cases[i].base, cases[i].exponent}).setOut(1, 77.0).setStatus(8);
        EXPECT_TRUE(same(e.call().out(1), cases[i].expected));
        // Unlike the quotient blocks, which clear bit 8 after a good division, this block must
        // leave it set even after a good result such as 1024.
        EXPECT_EQ(e.status(), 8);
    }
}

TEST(Arithmetic, IntDivModTruncatesBothTerms)
{
    struct Case {
        std::vector<double> in;
        double quotient, remainder;
        bool error;
        Kind out;
    };
    // The terms are In1 × In2 + In3 and In4 × In5 + In6, each cut to int32 before dividing. So 7.9
    // over 2.9 becomes 7 over 2 and gives 3 remainder 1, where dividing first would give 2. The
    // remainder takes the numerator's sign. Denominators 0.5, -0.9 and NaN become zero, which
    // holds 77 and 66 and sets the error. 3.0e9 saturates to 2147483647, whose half is 1073741823
    // remainder 1.
    const Case cases[] = {
        {{7, 1, 0, 2, 1, 0}, 3, 1, false, Kind::Int},
        {{-7, 1, 0, 2, 1, 0}, -3, -1, false, Kind::Int},
        {{7, -1, 0, 2, 1, 0}, -3, -1, false, Kind::Int},
        {{7, 1, 0, -2, 1, 0}, -3, 1, false, Kind::Int},
        {{7.9, 1, 0, 2.9, 1, 0}, 3, 1, false, Kind::Int},
        {{2, 3, 1, 2, 1, 1}, 2, 1, false, Kind::Int},
        {{3.0e9, 1, 0, 2, 1, 0}, 1073741823, 1, false, Kind::Int}, // saturated numerator
        {{-3.0e9, 1, 0, -1, 1, 0}, -2147483648.0, 0, false, Kind::Real}, // wraps, no trap
        {{-3.0e9, 1, 0, 1, 1, 0}, -2147483648.0, 0, false, Kind::Real},
        {{7, 1, 0, 0.5, 1, 0}, 77, 66, true, Kind::Int},
        {{7, 1, 0, -0.9, 1, 0}, 77, 66, true, Kind::Int},
        {{7, 1, 0, kNaN, 1, 0}, 77, 66, true, Kind::Int},
        {{7, 1, 0, 1, 1, 0}, 7, 0, false, Kind::Int},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(74));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        Element e = bench.element(10, 74).output(1, c.out).output(2, c.out);
        // Bit 8 starts set, so a good division has to clear it.
        e.setOut(1, 77.0).setOut(2, 66.0).setStatus(kOtherBits | 8);
        for (int k = 1; k <= 6; ++k)
            e.set(k, c.in[k - 1]);
        e.call();
        EXPECT_EQ(e.out(1), c.quotient);
        EXPECT_EQ(e.out(2), c.remainder);
        EXPECT_EQ(e.status(), kOtherBits | (c.error ? 8 : 0));
    }
}

TEST(Arithmetic, RoundByMode)
{
    const double justAbove2 = std::nextafter(2.0f, 3.0f); // 2.00000024: fraction below 0.000001
    struct Case {
        double value, mode;
        double expected, modeUsed;
        bool error;
    };
    // Mode 0 cuts toward zero and mode 1 takes a half upward, so -2.5 gives -2. Mode 2 expects one
    // above the cut value when a large enough fraction is left: -2.5 gives -1 and 2.0000019 gives
    // 3, but justAbove2 stays 2. A mode outside 0..2 falls back to 1 with an error, NaN without
    // one. 2.0000002 is outside because its float32 is 2.00000024.
    const Case cases[] = {
        {2.5, 0, 2, 0, false},   {2.5, 1, 3, 1, false},   {2.5, 2, 3, 2, false},
        {-2.5, 0, -2, 0, false}, {-2.5, 1, -2, 1, false}, {-2.5, 2, -1, 2, false},
        {2.4, 1, 2, 1, false},   {-0.4, 1, 0, 1, false},  {justAbove2, 2, 2, 2, false},
        {2.0000019, 2, 3, 2, false}, {2.0, 2, 2, 2, false},
        {2.5, 3, 3, 1, true},    {2.5, -0.5, 3, 1, true}, {2.5, kNaN, 3, 1, false},
        {2.5, -0.0, 2, -0.0, false}, {2.5, 2.0000002, 3, 1, true},
        // A fractional mode inside 0..2 rounds like mode 1.
        {2.5, 0.5, 3, 0.5, false}, {2.6, 1.5, 3, 1.5, false}, {2.4, 1.999, 2, f32(1.999), false},
        {3.0e9, 1, 2147483647, 1, false}, {-3.0e9, 0, -2147483647, 0, false}, {kNaN, 2, 0, 2, false},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(73));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.value << " mode " << c.mode);
        Element e = bench.element(10, 73).output(1, Kind::Int).setOut(1, 77.0).setStatus(kOtherBits | 8);
        e.set(1, c.value).set(2, c.mode).call();
        EXPECT_EQ(e.out(1), c.expected);
        // State 1 holds the mode in effect, including the sign of zero: -0.0 is kept, while mode 3
        // shows as 1.
        EXPECT_TRUE(same(e.state(1), c.modeUsed));
        EXPECT_EQ(e.status(), kOtherBits | (c.error ? 8 : 0));
    }
}

TEST(Arithmetic, AverageLinkedTakesOnlyLinkedInputs)
{
    struct Pin {
        bool linked;
        double value;
    };
    struct Case {
        std::vector<Pin> pins;
        double mean, sum, count;
    };
    // Counting an unlinked pin would shift the mean: 1, 2 and 4 give 7 / 3, whatever the three 9s
    // hold. With no pin linked the mean is 0.
    const Case cases[] = {
        {{{false, 5}, {false, 6}}, 0, 0, 0},
        {{{true, 3}, {false, 100}}, 3, 3, 1},
        {{{true, 1}, {false, 9}, {true, 2}, {false, 9}, {false, 9}, {true, 4}}, f32(7.0 / 3.0), 7, 3},
        {{{true, -0.0}}, 0.0, 0.0, 1}, // summed from +0.0
        {{{true, 1}, {true, kNaN}}, kNaN, kNaN, 2},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(72));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The stale sum and count must not leak in: a single linked 3 gives 3 and 1, not 53 and 6.
        Element e = bench.element(10, 72).setOut(1, 77.0).setState(1, 50.0).setState(2, 5.0);
        for (int k = 1; k <= static_cast<int>(cases[i].pins.size()); ++k) {
            const Pin &p = cases[i].pins[k - 1];
            if (p.linked)
                e.link(k, bench.element(100 + k, 0).setOut(1, p.value), 1);
            else
                e.set(k, p.value);
        }
        e.call();
        EXPECT_TRUE(same(e.out(1), cases[i].mean));
        EXPECT_TRUE(same(e.state(1), cases[i].sum));
        EXPECT_TRUE(same(e.state(2), cases[i].count));
    }
}

// One element runs through the whole test, so the order of steps matters. State 1 is the elapsed
// milliseconds, state 2 the sum, state 3 the sample count and state 4 the latest mean.
TEST(Arithmetic, WindowAverageClosesItsWindowOnTime)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(71));
    // In1 value, In2 output enable, In3 restart, In4 window seconds.
    Element e = fresh(bench, 71, {0, 1, 0, 1}, 2).setOut(1, 77.0).setStatus(kOtherBits);
    double sum = 0;
    // Nine calls of 100 ms stay below the 1000 ms window, and Out1 shows the running mean at each:
    // 1, 1.5, 2 and so on.
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        sum += k;
        e.set(1, k).call(100);
        EXPECT_EQ(e.out(1), f32(sum / k));
        EXPECT_EQ(e.state(1), 100.0 * k);
        EXPECT_EQ(e.state(3), k);
    }
    // The tenth call reaches 1000 ms: its mean is written and the window restarts.
    e.set(1, 10).call(100);
    EXPECT_EQ(e.out(1), 5.5);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.state(2), 0.0);
    EXPECT_EQ(e.state(3), 0.0);
    EXPECT_EQ(e.state(4), 5.5);
    e.set(1, 20).call(100);
    EXPECT_EQ(e.out(1), 20.0);
    EXPECT_EQ(e.state(1), 100.0);
    EXPECT_EQ(e.status(), kOtherBits);

    // Without the enable Out1 holds while the window goes on.
    e.set(2, 0.5).set(1, 40).call(100);
    EXPECT_EQ(e.out(1), 20.0);
    // State 4 still takes (20 + 40) / 2.
    EXPECT_EQ(e.state(4), 30.0);

    // A restart accumulates this call's sample, then clears the window; the mean stays.
    e.set(2, 1).set(3, 1).set(1, 60).call(100);
    // (20 + 40 + 60) / 3, which counts the 40 sampled while the output was disabled.
    EXPECT_EQ(e.out(1), 40.0);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.state(2), 0.0);
    EXPECT_EQ(e.state(3), 0.0);
    EXPECT_EQ(e.state(4), 40.0);
}

TEST(Arithmetic, WindowAverageNeedsAWindowLongerThanTheTaskPeriod)
{
    struct Case {
        std::uint16_t dt;
        bool error;
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(71));
    // A period equal to the 1 s window is no error, yet nothing is accumulated; 1500 ms exceeds
    // the window and is reported.
    for (const Case &c : {Case{1000, false}, Case{1500, true}}) {
        SCOPED_TRACE(c.dt);
        // Bit 8 starts opposite to the expected value, so the block has to clear it in the first
        // case and set it in the second.
        Element e = fresh(bench, 71, {5, 1, 0, 1}, 2).setOut(1, 77.0).setStatus(kOtherBits | (c.error ? 0 : 8));
        e.setState(1, 300.0).setState(2, 6.0).setState(3, 2.0).setState(4, 3.0);
        e.run(3, c.dt);
        EXPECT_EQ(e.out(1), 77.0); // nothing accumulated
        EXPECT_EQ(e.state(1), 300.0);
        EXPECT_EQ(e.state(3), 2.0);
        EXPECT_EQ(e.state(4), 3.0);
        EXPECT_EQ(e.status(), kOtherBits | (c.error ? 8 : 0));
        // A restart still clears the window.
        e.set(3, 1).call(c.dt);
        EXPECT_EQ(e.state(1), 0.0);
        EXPECT_EQ(e.state(4), 3.0);
    }
}
