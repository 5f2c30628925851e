// Conversion blocks through their plug-in files: gates, scaling, the ten-point curve and word pairs.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
// NaN compares unequal even to itself, so an expected NaN has to be checked with std::isnan;
// EXPECT_EQ would fail on a correct result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Conversions, PassThroughAndEnableGate)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(216));
    ASSERT_TRUE(bench.load(219));
    EXPECT_EQ(bench.element(1, 216).set(1, -12.25).call().out(1), -12.25);

    struct Case {
        double enable, expected;
    };
    // Any enable but 0.0 passes the value, NaN and 0.5 included; -0.0 is 0.0.
    const Case cases[] = {{1, 7}, {0.5, 7}, {-3, 7}, {kNaN, 7}, {0, 0}, {-0.0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.enable);
        // The output starts at 99, which no case expects, so a closed gate has to write 0 and
        // cannot pass by leaving the output alone.
        Element e = bench.element(1, 219).set(1, c.enable).set(2, 7).setOut(1, 99);
        EXPECT_EQ(e.call().out(1), c.expected);
    }
}

TEST(Conversions, LinearScaleClampsAndHoldsWithoutARisingX)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(217));
    struct Case {
        double x, x1, y1, x2, y2, expected;
    };
    // Inside the range the result is y1 + (x - x1) * (y2 - y1) / (x2 - x1): x = 12 gives 0 + 8 *
    // 100 / 16 = 50, and on the falling line x = 8 gives 100 + 4 * -80 / 16 = 80. Outside it the
    // nearer end's y applies, so 25 gives 100 and 2 gives 0.
    const Case cases[] = {
        {12, 4, 0, 20, 100, 50},   {25, 4, 0, 20, 100, 100}, {20, 4, 0, 20, 100, 100},
        {4, 4, 0, 20, 100, 0},     {2, 4, 0, 20, 100, 0},    {8, 4, 100, 20, 20, 80}, // falling line
        {12, 4, 0, 4, 100, 33},    {12, 20, 0, 4, 100, 33},                          // x2 <= x1: holds
        {kNaN, 4, 0, 20, 100, kNaN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " on (" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2
                                        << ")");
        // 33 marks an output that was not written: the cases with x2 <= x1 must still show it
        // after the call, while a NaN x must replace it with NaN.
        Element e = bench.element(1, 217).set(1, c.x).set(2, c.x1).set(3, c.y1).set(4, c.x2).set(5, c.y2).setOut(1, 33);
        e.call();
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(e.out(1)));
        else
            EXPECT_EQ(e.out(1), c.expected);
    }
}

TEST(Conversions, Polyline10UsesTheLeadingAscendingRunAndFlagsAnyDescent)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(218));
    struct Curve {
        const char *what;
        double xs[10], ys[10];
        bool paramError;
    };
    // The run ends at the first x that does not rise. An equal x ends it quietly, a smaller one
    // also sets the error, even at the tenth point. The y values behind the run (7, or 0 in the
    // last curve) would show up in a result if the block used them.
    const Curve curves[] = {
        {"three points, the rest equal to the last x", {0, 10, 20, 20, 20, 20, 20, 20, 20, 20},
         {0, 100, 150, 7, 7, 7, 7, 7, 7, 7}, false},
        {"three points, the rest left at 0", {0, 10, 20, 0, 0, 0, 0, 0, 0, 0}, {0, 100, 150, 7, 7, 7, 7, 7, 7, 7},
         true},
        {"all ten x equal", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
        {"ten ascending points", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 1000}, false},
        {"a descent after the run", {0, 10, 20, 30, 30, 30, 30, 30, 30, 29}, {0, 100, 150, 200, 0, 0, 0, 0, 0, 0},
         true},
    };
    struct Case {
        int curve;
        double x, expected;
    };
    // Curve 0 at 15 gives 100 + 5 * 50 / 10 = 125, and curve 3 at 9.5 gives 80 + 0.5 * 920 = 540,
    // which proves that the tenth point takes part. Curve 2 has a run of one point, so every x
    // gives its y of 3.
    const Case cases[] = {
        {0, 5, 50},   {0, 15, 125}, {0, 30, 150}, {0, -1, 0}, {0, 0, 0}, {0, 10, 100}, {0, 20, 150},
        {1, 5, 50},   {1, 15, 125}, {1, 30, 150}, {1, -1, 0},
        {2, -100, 3}, {2, 5, 3},    {2, 100, 3},
        {3, 9.5, 540}, {3, 10, 1000}, {3, 11, 1000}, {3, 1, 0},
        {4, 25, 175}, {4, 31, 200},
        {0, kNaN, 33}, // matches no case: holds
    };
    for (const Case &c : cases) {
        const Curve &curve = curves[c.curve];
        SCOPED_TRACE(testing::Message() << curve.what << ", x = " << c.x);
        Element e = bench.element(1, 218, 4).set(1, c.x).setOut(1, 33).setStatus(4);
        // In1 is x; point i sits on In(2i) and In(2i + 1), from In2 and In3 up to In20 and In21.
        for (int i = 1; i <= 10; ++i)
            e.set(2 * i, curve.xs[i - 1]).set(2 * i + 1, curve.ys[i - 1]);
        e.call();
        EXPECT_EQ(e.out(1), c.expected);
        EXPECT_EQ(e.paramError(), curve.paramError);
        EXPECT_TRUE(e.rangeError()); // only the parameter-error bit is the block's
        EXPECT_EQ(e.state(2), curve.paramError ? 1.0 : 0.0);
    }

    // The flag is evaluated in every call: it clears when the curve is mended.
    Element e = bench.element(1, 218, 4).set(1, 5);
    for (int i = 1; i <= 10; ++i)
        e.set(2 * i, curves[1].xs[i - 1]).set(2 * i + 1, curves[1].ys[i - 1]);
    ASSERT_TRUE(e.call().paramError());
    // Points 4 to 10 get the last x of the run, which turns curve 1 into the error-free curve 0.
    for (int i = 4; i <= 10; ++i)
        e.set(2 * i, 20);
    EXPECT_FALSE(e.call().paramError());
}

TEST(Conversions, WordPairsAssembleLowAndHighWords)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(351));
    ASSERT_TRUE(bench.load(352));
    struct Case {
        unsigned funcNo;
        double lo, hi, expected;
    };
    // Block 351 reads hi * 65536 + lo as the bits of a float32: 16256 is 0x3F80, so the pair is
    // 0x3F800000, or 1.0. Block 352 gives the same sum as an unsigned number: 2 * 65536 + 1 =
    // 131073. Its word 70000 wraps to 4464, and a NaN word counts as 0.
    const Case cases[] = {
        {351, 0, 16256, 1.0},
        {351, 0, 49152, -2.0},
        {351, 0, 16457, 3.140625},        // 0x4049 0000
        {351, 4059, 16457, 3.1415927410125732}, // 0x4049 0FDB, the float32 nearest pi
        {351, 65536 + 0, 65536 + 16256, 1.0},   // only the low 16 bits of each word
        {351, -5, 16256, 1.0},                  // a negative word is 0
        {352, 1, 2, 131073},
        {352, 70000, 0, 4464},
        {352, -5, 1, 65536},
        {352, kNaN, 3, 196608},
        {352, 65535, 65535, 4294967295.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.funcNo << ": " << c.lo << ", " << c.hi);
        Element e = bench.element(1, c.funcNo).set(1, c.lo).set(2, c.hi);
        // The expected value is rounded to float32 first, since 4294967295 has no exact float32
        // and becomes 4294967296.
        EXPECT_EQ(e.call().out(1), static_cast<double>(static_cast<float>(c.expected)));
    }

    // A word pair that is a NaN pattern gives NaN.
    Element nan = bench.element(1, 351).set(1, 0).set(2, 0x7fc0);
    EXPECT_TRUE(std::isnan(nan.call().out(1)));
}
