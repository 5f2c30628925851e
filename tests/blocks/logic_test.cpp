// Logic blocks: boolean logic, latches, voting, bitwise operations, packing and bit access.
#include "basiccases.h"

#include <gtest/gtest.h>

#include <vector>

using namespace basiccases;

namespace {

// One input of the block under test. The value ends up either in the input itself or in the first
// output of a source record, so the same number can be tried both ways.
struct Pin {
    bool linked;
    double value; // the constant, or the source's stored output when linked
};

// And6 and Or6 with inputs linked to sources of their own (records 101..106) or held as constants.
double callLinked(BlockBench &bench, unsigned funcNo, const std::vector<Pin> &pins)
{
    // The preset 7 is a result no case expects, so a block that never writes its output fails
    // instead of passing on a leftover value.
    Element e = bench.element(10, funcNo).setOut(1, 7.0);
    // Inputs are numbered from 1 and the vector from 0. Pins missing from a short list are not
    // touched here and stay as element() leaves them.
    for (int k = 1; k <= static_cast<int>(pins.size()); ++k) {
        const Pin &p = pins[k - 1];
        if (p.linked)
            e.link(k, bench.element(100 + k, 0).setOut(1, p.value), 1);
        else
            e.set(k, p.value);
    }
    return e.call().out(1);
}

} // namespace

// A constant takes no part in the result, whatever its value. With nothing linked, And6 therefore
// gives 1 even when all constants are 0, and Or6 gives 0 even when all are 1.
TEST(Logic, And6AndOr6LookOnlyAtLinkedInputs)
{
    const Pin l0{true, 0.0}, l1{true, 1.0}, lHalf{true, 0.5}, lNaN{true, kNaN}, lNeg0{true, -0.0};
    const Pin c0{false, 0.0}, c1{false, 1.0};
    struct Case {
        unsigned funcNo;
        std::vector<Pin> pins;
        double expected;
    };
    // Order matters here: the three-pin row follows one whose sixth pin was linked to 0. Its
    // expected 1 also needs that old link to be gone from record 10.
    const Case cases[] = {
        {41, {c0, c0, c0, c0, c0, c0}, 1.0},
        {41, {c1, c1, l0, c1, c1, c1}, 0.0},
        {41, {l1, l1, c0, l1, c0, l1}, 1.0},
        {41, {l1, l1, l1, l1, l1, l0}, 0.0}, // the last input counts too
        {41, {lHalf, lNaN, c0}, 1.0},        // only exactly 0 is false
        {41, {lNeg0}, 0.0},
        {42, {c1, c1, c1, c1, c1, c1}, 0.0},
        {42, {c1, l0, lNeg0, c1, l0, l1}, 1.0},
        {42, {l0, l0, l0, l0, l0, l0}, 0.0},
        {42, {lHalf}, 1.0},
        {42, {lNaN}, 1.0},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(41));
    ASSERT_TRUE(bench.load(42));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(same(callLinked(bench, cases[i].funcNo, cases[i].pins), cases[i].expected));
    }
}

TEST(Logic, PureBlocks)
{
    struct Case {
        unsigned funcNo;
        std::vector<double> in;
        double expected;
    };
    // Inputs of the bitwise blocks are truncated and limited to the int32 range first. 4294967295
    // becomes 2147483647, and AND 1 gives 1; 12.9 becomes 12, and 12 AND 10 gives 8. For block 52,
    // 3.0e9 becomes 2147483647, whose complement is -2147483648.
    const Case cases[] = {
        // Not: true only for exactly 0.
        {43, {0.0}, 1.0}, {43, {-0.0}, 1.0}, {43, {1.0}, 0.0}, {43, {2.0}, 0.0}, {43, {kNaN}, 0.0},
        {43, {0.5}, 0.0},
        // Xor compares the numbers.
        {44, {2.0, 1.0}, 1.0}, {44, {2.0, 2.0}, 0.0}, {44, {kNaN, kNaN}, 1.0}, {44, {0.0, -0.0}, 0.0},
        {44, {1.0, 0.0}, 1.0},
        // LogicSum6 adds from In1, so six -0.0 stay -0.0.
        {48, {1, 1, 0, 1, 0, 1}, 4.0}, {48, {0.5, 2, -1, 0, 0, 0}, 1.5},
        {48, {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0}, -0.0}, {48, {1, kNaN, 1, 1, 1, 1}, kNaN},
        // Bitwise operations on the saturated signed integers.
        {50, {4294967295.0, 1.0}, 1.0}, {50, {-3.0e9, -1.0}, -2147483648.0}, {50, {12.9, 10.0}, 8.0},
        {50, {kNaN, -1.0}, 0.0},
        {51, {-8.0, 3.0}, -5.0}, {51, {-0.5, 6.0}, 6.0},
        {52, {0.0}, -1.0}, {52, {-1.0}, 0.0}, {52, {kNaN}, -1.0}, {52, {3.0e9}, -2147483648.0},
        {53, {-1.0, 5.0}, -6.0}, {53, {6.0, 3.0}, 5.0},
    };
    BlockBench bench;
    for (unsigned n : {43u, 44u, 48u, 50u, 51u, 52u, 53u})
        ASSERT_TRUE(bench.load(n));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " block " << c.funcNo);
        Element e = bench.element(10, c.funcNo).setOut(1, 77.0);
        for (int k = 1; k <= static_cast<int>(c.in.size()); ++k)
            e.set(k, c.in[k - 1]);
        // EXPECT_EQ would not do here: NaN never equals itself, and 0.0 compares equal to -0.0,
        // yet both are expected results in the table.
        EXPECT_TRUE(same(e.call().out(1), c.expected));
    }
}

// Blocks 45 and 46 differ when both inputs are 1: 45 sets, 46 resets. Block 47 then passes In3 to
// Out1, gives 1 for set alone and 0 for reset alone. An input other than exactly 1 counts as off,
// so 0.5 on both holds the output.
TEST(Logic, FlipFlopsLatchInTheirOutputs)
{
    struct Step {
        double set, reset, value;
        double out1, out2;
    };
    struct Case {
        unsigned funcNo;
        std::vector<Step> steps;
    };
    // Out2 of block 47 is never written: it keeps the stored 3.
    const Case cases[] = {
        {45, {{1, 1, 0, 1, 0}, {0.5, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {0, 0, 0, 0, 1}, {kNaN, 2, 0, 0, 1},
              {1, 0, 0, 1, 0}}},
        {46, {{1, 1, 0, 0, 1}, {1, 0, 0, 1, 0}, {0.5, 0, 0, 1, 0}, {1, 0.5, 0, 1, 0}, {0, 1, 0, 0, 1}}},
        {47, {{1, 1, 7.5, 7.5, 3}, {0, 0, 0, 7.5, 3}, {0, 1, 0, 0, 3}, {1, 0, 9, 1, 3}, {2, 1, 9, 0, 3},
              {1, 1, -2, -2, 3}, {0.5, 0.5, 0, -2, 3}}},
    };
    BlockBench bench;
    for (const Case &c : cases) {
        ASSERT_TRUE(bench.load(c.funcNo));
        // Created once per block, outside the step loop, because each step starts from the outputs
        // the previous one left. The preset 3 is neither 0 nor 1, so the first step already shows
        // whether Out2 was written.
        Element e = bench.element(10, c.funcNo).setOut(1, 0.0).setOut(2, 3.0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE(testing::Message() << "block " << c.funcNo << " step " << i);
            e.set(1, s.set).set(2, s.reset).set(3, s.value).call();
            EXPECT_EQ(e.out(1), s.out1);
            if (c.funcNo == 47)
                EXPECT_EQ(e.out(2), 3.0);
            else
                EXPECT_EQ(e.out(2), s.out2);
        }
    }
}

// In1 to In5 are the votes and In6 is the threshold; the vote is 1 when the count reaches it. Four
// exact ones pass a threshold of 4 but not 4.5, no ones pass 0 or -1, and a NaN threshold fails
// since comparing with it is false.
TEST(Logic, VoteCountCountsExactOnes)
{
    struct Case {
        std::vector<double> in;
        double vote, count;
    };
    const Case cases[] = {
        {{1, 1, 1, 0.9, 1, 4}, 1.0, 4.0},
        {{1, 1, 1, 0.9, 1, 4.5}, 0.0, 4.0},
        {{2, kNaN, 0, -1, 0.5, 0}, 1.0, 0.0},
        {{1, 1, 1, 1, 1, kNaN}, 0.0, 5.0},
        {{0, 0, 0, 0, 0, -1}, 1.0, 0.0},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(54));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Element e = bench.element(10, 54).setOut(2, 9.0); // the count starts from 0 in every call
        for (int k = 1; k <= 6; ++k)
            e.set(k, cases[i].in[k - 1]);
        e.call();
        EXPECT_EQ(e.out(1), cases[i].vote);
        EXPECT_EQ(e.out(2), cases[i].count);
    }
}

// Input k adds its value times 2^(k-1) to a running sum that is limited to 0..4294967295 each
// time. Inputs 5, 6 and 7 as 1, NaN, 1 give 16, then 0 because NaN wipes the whole sum, then 64.
TEST(Logic, BitsToDwordClampsAfterEveryStep)
{
    struct Case {
        std::vector<std::pair<int, double>> bits; // input number and value; the rest are 0
        double expected;
        // Int is used for results up to 2147483647, which a float32 would round to 2147483648.
        // Larger results don't fit a signed integer and need Real.
        Kind out;
    };
    std::vector<std::pair<int, double>> low31, all32;
    for (int k = 1; k <= 32; ++k) {
        if (k <= 31)
            low31.push_back({k, 1.0});
        all32.push_back({k, 1.0});
    }
    const Case cases[] = {
        {low31, 2147483647.0, Kind::Int},
        {all32, f32(4294967295.0), Kind::Real},
        {{{1, -1.0}, {2, 1.0}}, 2.0, Kind::Int},              // the first step clamps to 0
        {{{3, 2.0}}, 8.0, Kind::Int},
        {{{1, 1.0}, {32, 2.0}, {2, 1.0}}, f32(4294967295.0), Kind::Real},
        {{{1, 1.0}, {31, -1.0}, {32, 1.0}}, 2147483648.0, Kind::Real}, // clamped to 0 before bit 32
        {{{31, 1.0}, {32, -1.0}}, 0.0, Kind::Int},
        {{{5, 1.0}, {6, kNaN}, {7, 1.0}}, 64.0, Kind::Int},   // NaN converts to 0
        {{{31, 1.0}, {32, 1.0}}, 3221225472.0, Kind::Real},   // In31 and In32 lie in record 6
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(49));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Element e = bench.element(10, 49, 6).output(1, cases[i].out);
        // All inputs of the six records are zeroed before the listed ones are set; the other order
        // would erase the case's bits.
        for (int k = 1; k <= 36; ++k)
            e.set(k, 0.0);
        for (const auto &[k, v] : cases[i].bits)
            e.set(k, v);
        EXPECT_EQ(e.call().out(1), cases[i].expected);
    }
}

// Out1 is the remainder by 2 of value / 2^(bit-1), truncated toward zero, and Out2 the same one
// bit higher. The sign survives, so this is no two's complement mask: for -3 and bit 1 the
// quotients are -3 and -1, giving -1 twice.
TEST(Logic, BitExtractGivesTheBitAndTheOneAbove)
{
    struct Case {
        double value, bit;
        double out1, out2;
    };
    const Case cases[] = {
        {6, 2, 1, 1},  {6, 1, 0, 1},   {5, 1, 1, 0},    {-3, 1, -1, -1}, {8, 4, 1, 0},
        {8, 5, 0, 0},  {1, 40, 0, 0},  {kNaN, 1, 0, 0}, {7.5, 1, 1, 1},  {1024, 11, 1, 0},
        {-4, 3, -1, 0}, {3, 0, 0, 1}, // bit 0 reads value × 2: always even
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(70));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Element e = fresh(bench, 70, {cases[i].value, cases[i].bit}).call();
        EXPECT_TRUE(same(e.out(1), cases[i].out1));
        EXPECT_TRUE(same(e.out(2), cases[i].out2));
    }
}

// Block 232 counts bits from the top, so bit 1 weighs 2147483648 and bit 32 weighs 1; block 233
// counts from the bottom. Bit number 0 acts as 1, and 33 leaves the word unchanged. The word is
// limited to the unsigned range first: -7 becomes 0, and setting bit 3 gives 4.
TEST(Logic, BitWriteActsOnARisingTrigger)
{
    struct Case {
        unsigned funcNo;
        double word, bitValue, bitNo;
        double expected;
    };
    const Case cases[] = {
        {232, 0, 1, 1, 2147483648.0}, {232, 0, 1, 32, 1.0},          {232, 5, 1, 33, 5.0},
        {232, 0, 1, 0, 2147483648.0}, {232, 0, 1, -3, 2147483648.0}, {232, 4294967295.0, 0, 1, f32(2147483647.0)},
        {232, 6, 0, 31, 4.0},         {232, 6, 1, 30, 6.0},          {232, kNaN, 1, 32, 1.0},
        {233, 255, 0, 1, 254.0},      {233, 0, 1, 32, 2147483648.0}, {233, 255, 0, 33, 255.0},
        {233, 0, 1, 0, 1.0},          {233, -7, 1, 3, 4.0},          {233, 255, 1, 9, 511.0},
        {233, 255, 0.5, 1, 77.0},     {232, 255, kNaN, 1, 77.0},     // bit value neither 0 nor 1 holds
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(232));
    ASSERT_TRUE(bench.load(233));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " block " << c.funcNo);
        Element e = fresh(bench, c.funcNo, {1.0, c.word, c.bitValue, c.bitNo}).setOut(1, 77.0);
        EXPECT_EQ(e.call().out(1), c.expected);
        // The trigger is remembered even in the cases where the bit value makes the output hold.
        EXPECT_EQ(e.state(1), 1.0);
    }
}

// An edge needs a stored trigger of 0 and a new one of 1, and State1 takes over the trigger in
// each call. The steps share one element and depend on their order.
TEST(Logic, BitWriteTriggerMemory)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(233));
    Element e = fresh(bench, 233, {0.0, 1.0, 1.0, 2.0}).setOut(1, 77.0);
    e.call();
    EXPECT_EQ(e.out(1), 77.0); // no trigger
    e.set(1, 1.0).call();
    EXPECT_EQ(e.out(1), 3.0);
    // Acting on the new word would give 4 + 2 = 6. That result appears only after the trigger has
    // gone back to 0 and risen again.
    e.set(2, 4.0).call(); // held trigger: no new edge
    EXPECT_EQ(e.out(1), 3.0);
    e.set(1, 0.5).call();
    EXPECT_EQ(e.state(1), 0.5);
    e.set(1, 1.0).call(); // from 0.5 to 1 is no rising edge
    EXPECT_EQ(e.out(1), 3.0);
    e.set(1, 0.0).call();
    e.set(1, 1.0).call();
    EXPECT_EQ(e.out(1), 6.0);
    e.set(1, -0.0).call(); // -0.0 counts as 0
    e.set(1, 1.0).set(2, 8.0).call();
    EXPECT_EQ(e.out(1), 10.0);
}
