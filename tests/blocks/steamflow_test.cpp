// SteamFlowCompensation (182) through the element call path.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr unsigned kSteamFlow = 182;
// Density at 300 degC and 1.0 MPa above atmosphere.
constexpr double kRho300 = 0.41785361;

class SteamFlow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bench.load(kSteamFlow)); }
    Element make()
    {
        Element e = bench.element(head, kSteamFlow, 2).set(2, 300.0).set(3, 1.0);
        head += 10;
        return e;
    }

    BlockBench bench;
    unsigned head = 10;
};

TEST_F(SteamFlow, DensityFromTemperatureAndPressure)
{
    Element e = make().call(1000);
    EXPECT_FLOAT_EQ(e.out(3), kRho300);
    // Below the steam region the empirical volume goes negative, and so does the density.
    Element water = make().set(2, 20.0).set(3, 100.0).call(1000);
    EXPECT_NEAR(water.out(3), -26.1886457, 1e-5);
}

TEST_F(SteamFlow, FlowScalesWithTheSquareRootsOfBothRatios)
{
    struct Case {
        double measured, designDp, designRhoFactor, expected;
    };
    // Design flow 50; the design density is the actual one times the factor.
    const Case cases[] = {
        {10, 10, 1, 50}, {40, 10, 1, 100}, {2.5, 10, 1, 25}, {10, 10, 0.25, 100}, {40, 10, 4, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.measured);
        Element e = make().set(1, c.measured).set(6, c.designDp).set(4, kRho300 * c.designRhoFactor).set(5, 50.0);
        e.call(0);
        EXPECT_NEAR(e.out(1), c.expected, c.expected * 1e-6);
        EXPECT_EQ(e.out(2), 0.0); // dt 0 adds nothing
    }
}

TEST_F(SteamFlow, CutOffIncludesTheThreshold)
{
    Element e = make().set(4, kRho300).set(5, 50.0).set(6, 10.0).set(7, 5.0).setOut(1, 12.0);
    e.set(1, 5.0).call(1000);
    EXPECT_EQ(e.out(1), 0.0);
    e.set(1, 5.001).call(1000);
    EXPECT_GT(e.out(1), 0.0);
    e.set(1, 4.0).call(1000);
    EXPECT_EQ(e.out(1), 0.0);
}

TEST_F(SteamFlow, BadDesignValuesKeepTheLastFlowAndSetNoStatusBit)
{
    struct Case {
        const char *what;
        double measured, designRho, designDp, cutOff;
    };
    const Case cases[] = {
        {"design dp 0", 10, kRho300, 0, 0},      {"design dp negative", 10, kRho300, -1, 0},
        {"design density 0", 10, 0, 10, 0},      {"design density negative", 10, -2, 10, 0},
        {"measurement 0 above cut-off", 0, kRho300, 10, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = make().setOut(1, 12.5).set(5, 50.0);
        e.set(1, c.measured).set(4, c.designRho).set(6, c.designDp).set(7, c.cutOff).call(1000);
        EXPECT_EQ(e.out(1), 12.5);
        EXPECT_EQ(e.status(), 0);
    }

    // A negative density: the square root gives NaN, which reaches the flow and the total.
    Element water = make().set(2, 20.0).set(3, 100.0).set(1, 10.0).set(4, 1.0).set(5, 50.0).set(6, 10.0);
    water.setStatus(4).call(1000);
    EXPECT_TRUE(std::isnan(water.out(1)));
    EXPECT_TRUE(std::isnan(water.out(2)));
    EXPECT_EQ(water.status(), 4);
    water.set(8, 1).call(1000);
    EXPECT_EQ(water.out(2), 0.0);
}

TEST_F(SteamFlow, TotaliserAddsFlowTimesHoursAndResetsToZero)
{
    // The flow is held at 3600 per hour (design dp 0 keeps it): one second adds 1.
    Element e = make().setOut(1, 3600.0).set(1, 5.0).set(6, 0.0);
    e.run(3, 1000);
    EXPECT_EQ(e.out(2), 3.0);
    e.call(500);
    EXPECT_EQ(e.out(2), 3.5);
    e.set(8, 1).call(1000);
    EXPECT_EQ(e.out(2), 0.0);
    e.set(8, 0).call(1000);
    EXPECT_EQ(e.out(2), 1.0);

    // The total lives in the float32 output: past 2^24 a step of 1 is lost.
    e.setOut(2, 16777216.0).run(3, 1000);
    EXPECT_EQ(e.out(2), 16777216.0);
}

} // namespace
