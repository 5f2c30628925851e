// The triple redundant-signal selector: the bad-flag table, the one-bad pair rule, the three-signal
// vote and its modes, through the plug-in with its two records.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double H = -1; // Out1 as loaded: "holds"

struct Case {
    double a, fa, b, fb, c, fc, mode, limit;
    double out1, out2, out3; // from Out1 = -1, Out2 = 7, Out3 = 9
};

void check(const Case *cases, std::size_t n)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(176));
    for (std::size_t i = 0; i < n; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i << ": flags " << c.fa << c.fb << c.fc << " mode " << c.mode);
        Element e = bench.element(10, 176, 2)
                        .set(1, c.a).set(2, c.fa).set(3, c.b).set(4, c.fb).set(5, c.c).set(6, c.fc)
                        .set(7, c.mode).set(8, c.limit)
                        .setOut(1, -1).setOut(2, 7).setOut(3, 9)
                        .call();
        if (std::isnan(c.out1))
            EXPECT_TRUE(std::isnan(e.out(1))) << e.out(1);
        else
            EXPECT_EQ(e.out(1), c.out1);
        EXPECT_EQ(e.out(2), c.out2);
        EXPECT_EQ(e.out(3), c.out3);
        EXPECT_EQ(e.status(), 0);
    }
}

TEST(TripleSelector, BadFlagTable)
{
    const Case cases[] = {
        {1, 1, 2, 1, 3, 1, 0, 100, H, 1, 3},
        {1, 1, 2, 1, 3, 0, 0, 0, 3, 0, 2},
        {1, 1, 2, 0, 3, 1, 0, 0, 2, 0, 2},
        {1, 0, 2, 1, 3, 1, 0, 0, 1, 0, 2},
        {1, 1, 2, 0, 3, 0, 0, 100, 2.5, 0, 1},
        {1, 0, 2, 1, 3, 0, 0, 100, 2, 0, 1},
        {1, 0, 2, 0, 3, 1, 0, 100, 1.5, 0, 1},
        {1, 0, 2, 0, 3, 0, 0, 100, 2, 0, 0},
        // A flag other than exactly 0 or 1 holds all three outputs.
        {1, 0.5, 2, 0, 3, 0, 0, 100, H, 7, 9},
        {1, 0, 2, nan, 3, 0, 0, 100, H, 7, 9},
        {1, 0, 2, 0, 3, 2, 0, 100, H, 7, 9},
        {1, -0.0, 2, -0.0, 3, -0.0, 0, 100, 2, 0, 0},
    };
    check(cases, std::size(cases));
}

TEST(TripleSelector, OneBadCombinesTheGoodPairByMode)
{
    const Case cases[] = {
        // A bad, B = 4, C = 6.
        {0, 1, 4, 0, 6, 0, 0, 5, 5, 0, 1},
        {0, 1, 4, 0, 6, 0, 1, 5, 4, 0, 1},
        {0, 1, 4, 0, 6, 0, 2, 5, 6, 0, 1},
        {0, 1, 4, 0, 6, 0, 3, 5, 6, 0, 1},
        {0, 1, 4, 0, 6, 0, 4, 5, H, 0, 1}, // fixed-signal modes freeze Out1 without alarm
        {0, 1, 4, 0, 6, 0, 5, 5, H, 0, 1},
        {0, 1, 4, 0, 6, 0, 6, 5, H, 0, 1},
        {0, 1, 4, 0, 6, 0, nan, 5, H, 0, 1},
        // The deviating good pair raises the alarm and holds Out1, in both directions.
        {0, 1, 4, 0, 10, 0, 0, 5, H, 1, 1},
        {0, 1, 10, 0, 4, 0, 0, 5, H, 1, 1},
        {0, 1, 4, 0, 9, 0, 0, 5, 6.5, 0, 1}, // exactly the limit does not deviate
        {0, 1, 9, 0, 4, 0, 0, 5, 6.5, 0, 1},
        {0, 1, 4, 0, 6, 0, 0, -1, H, 1, 1},  // a negative limit makes every pair deviate
        // The other positions of the bad signal; P is the earlier input.
        {3, 0, 0, 1, 8, 0, 1, 10, 3, 0, 1},
        {8, 0, 0, 1, 3, 0, 1, 10, 3, 0, 1},
        {3, 0, 8, 0, 0, 1, 2, 10, 8, 0, 1},
        {3, 0, 3, 0, 0, 1, 1, 10, 3, 0, 1},
    };
    check(cases, std::size(cases));
}

TEST(TripleSelector, ThreeSignalVoteLeavesOutTheOddOne)
{
    const Case cases[] = {
        {10, 0, 10.5, 0, 20, 0, 0, 1, 10.25, 0, 0}, // C out
        {10, 0, 20, 0, 10.5, 0, 0, 1, 10.25, 0, 0}, // B out
        {20, 0, 10, 0, 10.5, 0, 0, 1, 10.25, 0, 0}, // A out
        {10, 0, 11.5, 0, 11, 0, 0, 1, 11, 0, 0},    // only A-B deviate: C agrees with both
        {10, 0, 11, 0, 11.5, 0, 0, 1, 11, 0, 0},    // only A-C deviate: B
        {11, 0, 10, 0, 11.5, 0, 0, 1, 11, 0, 0},    // only B-C deviate: A
        {0, 0, 10, 0, 20, 0, 0, 1, H, 1, 0},        // all three disagree
        {10, 0, 11, 0, 12, 0, 0, 1, 11, 0, 0},      // B agrees with both at exactly the limit
        {10, 0, 11, 0, 12, 0, 0, nan, 11, 0, 0},    // a NaN limit: nothing deviates
        {10, 0, 11, 0, 12, 0, 0, -1, H, 1, 0},
    };
    check(cases, std::size(cases));
}

TEST(TripleSelector, ModesWithAllThreeAgreeing)
{
    const Case cases[] = {
        {1, 0, 3, 0, 2, 0, 0, 5, 2, 0, 0},
        {1, 0, 3, 0, 2, 0, 1, 5, 1, 0, 0},
        {1, 0, 3, 0, 2, 0, 2, 5, 3, 0, 0},
        {1, 0, 3, 0, 2, 0, 3, 5, 2, 0, 0},
        {1, 0, 3, 0, 2, 0, 4, 5, 1, 0, 0},
        {1, 0, 3, 0, 2, 0, 5, 5, 3, 0, 0},
        {1, 0, 3, 0, 2, 0, 6, 5, 2, 0, 0},
        {1, 0, 3, 0, 2, 0, 7, 5, H, 0, 0},
        {1, 0, 3, 0, 2, 0, -0.0, 5, 2, 0, 0},
        // Every order of three values: smallest, largest and median.
        {3, 0, 1, 0, 2, 0, 1, 5, 1, 0, 0}, {3, 0, 1, 0, 2, 0, 2, 5, 3, 0, 0}, {3, 0, 1, 0, 2, 0, 3, 5, 2, 0, 0},
        {2, 0, 3, 0, 1, 0, 1, 5, 1, 0, 0}, {2, 0, 3, 0, 1, 0, 2, 5, 3, 0, 0}, {2, 0, 3, 0, 1, 0, 3, 5, 2, 0, 0},
        {1, 0, 2, 0, 3, 0, 1, 5, 1, 0, 0}, {1, 0, 2, 0, 3, 0, 2, 5, 3, 0, 0}, {1, 0, 2, 0, 3, 0, 3, 5, 2, 0, 0},
        {2, 0, 2, 0, 1, 0, 3, 5, 2, 0, 0},
        {nan, 0, 1, 0, 2, 0, 0, 5, nan, 0, 0},
    };
    check(cases, std::size(cases));
}

TEST(TripleSelector, OutputContinuesFromTheHeldValue)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(176));
    Element e = bench.element(10, 176, 2).set(2, 0).set(4, 0).set(6, 0).set(7, 0).set(8, 1);
    e.set(1, 10).set(3, 10).set(5, 10).call();
    EXPECT_EQ(e.out(1), 10.0);
    e.set(1, 0).set(3, 10).set(5, 20).call(); // all disagree
    EXPECT_EQ(e.out(1), 10.0);
    EXPECT_EQ(e.out(2), 1.0);
    e.set(2, 1).set(4, 1).set(6, 1).call(); // all bad
    EXPECT_EQ(e.out(1), 10.0);
    EXPECT_EQ(e.out(3), 3.0);
    e.set(6, 0).call(); // last good one: C
    EXPECT_EQ(e.out(1), 20.0);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.out(3), 2.0);
}

} // namespace
