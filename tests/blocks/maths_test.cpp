// Maths blocks: exponential, logarithm, roots, absolute value, polynomial and trigonometry in degrees.
#include "basiccases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace basiccases;

namespace {
constexpr std::uint16_t kOtherBits = 4 | 16;
constexpr double kPi7 = 3.1415926;

// What a call does with the parameter-error bit: each is preset the other way, and a block that
// checks nothing finds it set and must leave it.
enum Err { Set, Clear, Kept };

struct Case {
    unsigned funcNo;
    std::vector<double> in;
    double out;    // 77 where the output holds
    Err error;
    double state1; // 55 where State1 holds or is not written
};

void runCases(const std::vector<Case> &cases)
{
    BlockBench bench;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << " block " << c.funcNo);
        ASSERT_TRUE(bench.load(c.funcNo));
        Element e = bench.element(10, c.funcNo).setOut(1, 77.0).setState(1, 55.0).setStatus(kOtherBits | (c.error == Set ? 0 : 8));
        for (int k = 1; k <= static_cast<int>(c.in.size()); ++k)
            e.set(k, c.in[k - 1]);
        e.call();
        EXPECT_TRUE(same(e.out(1), c.out));
        EXPECT_TRUE(same(e.state(1), c.state1));
        EXPECT_EQ(e.status(), kOtherBits | (c.error == Clear ? 0 : 8));
    }
}
} // namespace

TEST(Maths, ExponentialLogarithmAndRoots)
{
    runCases({
        {75, {0}, 1, Kept, 55},
        {75, {1}, f32(std::exp(1.0)), Kept, 55},
        {75, {1000}, kInf, Kept, 55},
        {75, {-1000}, 0, Kept, 55},
        {75, {kNaN}, kNaN, Kept, 55},
        {76, {1}, 0, Clear, 55},
        {76, {std::exp(2.0)}, f32(std::log(f32(std::exp(2.0)))), Clear, 55},
        {76, {0}, 77, Set, 55},
        {76, {-0.0}, 77, Set, 55},
        {76, {-1}, 77, Set, 55},
        {76, {kNaN}, 77, Clear, 55}, // passes the check, holds the output
        {76, {kInf}, kInf, Clear, 55},
        {84, {4}, 2, Clear, 55},
        {84, {-0.0}, -0.0, Clear, 55},
        {84, {-1}, 77, Set, 55},
        {84, {kNaN}, 77, Clear, 55},
        {84, {2}, f32(std::sqrt(2.0)), Clear, 55},
        // ScaledSquareRoot: In2 × sqrt(In1 × In3 + In4), State1 = the value under the root.
        {85, {2, 5, 3, 10}, 20, Clear, 16},
        {85, {2, 5, 3, -10}, 77, Set, -4},
        {85, {2, -1, 3, -6}, -0.0, Clear, 0},
        // Slightly below zero in double, -0.0 as the stored float32: still an error.
        {85, {1.0e-30, 1, -1.0e-30, 0}, 77, Set, -0.0},
        {85, {kNaN, 1, 1, 1}, 77, Clear, kNaN},
    });
}

TEST(Maths, AbsoluteValueInvertsTheSignOfEverythingNotAboveZero)
{
    runCases({
        {83, {-3}, 3, Kept, 55},
        {83, {3}, 3, Kept, 55},
        {83, {0.0}, -0.0, Kept, 55},
        {83, {-0.0}, 0.0, Kept, 55},
        {83, {-kInf}, kInf, Kept, 55},
        {83, {kNaN}, kNaN, Kept, 55},
    });
}

TEST(Maths, Polynomial4)
{
    runCases({
        {86, {2, 1, 1, 1, 1, 1}, 31, Kept, 55},
        {86, {-1, 1, 2, 3, 4, 5}, 3, Kept, 55},
        {86, {0, 7, 1, 1, 1, 1}, 7, Kept, 55},
        {86, {0.5, 0, 0, 0, 0, 16}, 1, Kept, 55},
        {86, {-0.0, -0.0, 0, 0, 0, 0}, 0, Kept, 55}, // (-0.0 + 0 × -0.0) + 0 × 0 = +0.0
        {86, {1.0e10, 0, 0, 0, 0, 1}, kInf, Kept, 55},
    });
}

TEST(Maths, TrigonometryInDegreesWithPiAs3_1415926)
{
    // Each stored value below differs from what a full-precision pi would store.
    const double tan45 = std::tan(45.0 * kPi7 / 180.0);
    ASSERT_NE(f32(45.0 * kPi7 / 180.0), f32(45.0 * M_PI / 180.0));
    ASSERT_NE(f32(std::acos(-0.8) * 180.0 / kPi7), f32(std::acos(-0.8) * 180.0 / M_PI));
    ASSERT_NE(f32(std::atan(1.0 / 3.0) * 180.0 / kPi7), f32(std::atan(1.0 / 3.0) * 180.0 / M_PI));
    runCases({
        // ScaledTangent: In4 × tan((In1 × In2 + In3) degrees), State1 the angle in radians.
        {79, {45, 1, 0, 2}, f32(1.9999999464), Kept, f32(45.0 * kPi7 / 180.0)},
        {79, {20, 3, -15, 1}, f32(tan45), Kept, f32(45.0 * kPi7 / 180.0)},
        {79, {-0.0, 1, -0.0, 1}, -0.0, Kept, -0.0},
        {79, {kNaN, 1, 0, 1}, kNaN, Kept, kNaN},
        // ArcCosineRatio: acos(In1 / In2) in degrees, State1 in radians.
        {81, {-1, 1}, f32(180.00000307), Clear, f32(std::acos(-1.0))},
        {81, {-4, 5}, f32(std::acos(-0.8) * 180.0 / kPi7), Clear, f32(std::acos(-0.8))},
        {81, {1, 1}, 0, Clear, 0},
        {81, {2, 1}, 77, Clear, 55}, // outside -1..1: holds, no error
        {81, {-3, 2}, 77, Clear, 55},
        {81, {1, 0}, 77, Set, 55},
        {81, {1, -0.0}, 77, Set, 55},
        {81, {kNaN, 1}, 77, Clear, 55},
        // ArcTangentRatio: atan(In1 / In2), the quadrant unresolved.
        {82, {-1, -1}, f32(45.00000077), Clear, f32(std::atan(1.0))},
        {82, {1, 3}, f32(std::atan(1.0 / 3.0) * 180.0 / kPi7), Clear, f32(std::atan(1.0 / 3.0))},
        {82, {1, -1}, f32(-45.00000077), Clear, f32(-std::atan(1.0))},
        {82, {5, 0}, 77, Set, 55},
        {82, {kInf, 1}, f32(90.0 * M_PI / kPi7), Clear, f32(M_PI / 2)},
    });
}

TEST(Maths, ScaledTangentKeepsDoublePrecisionUpToTheOutput)
{
    // An integer gain and output show the digits a float32 output would round away:
    // 2 × tan(45 × 3.1415926 / 180) is 1.9999999464, not 2.
    BlockBench bench;
    ASSERT_TRUE(bench.load(79));
    Element e = bench.element(10, 79).input(4, Kind::Int).output(1, Kind::Int);
    e.set(1, 45).set(2, 1).set(3, 0).set(4, 2.0e9).call();
    EXPECT_EQ(e.out(1), 1999999946.0);
    e.set(1, -45).set(4, 1.0e9).call();
    EXPECT_EQ(e.out(1), -999999973.0);
}
