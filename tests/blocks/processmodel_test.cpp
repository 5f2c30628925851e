// The third-order process model: known responses, whole-second stepping, and a zero s³ coefficient.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Coefficients {
    double a0, a1, a2, a3, gain;
};

class ProcessModel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bench.load(186)); }

    Element model(unsigned head, double u, Coefficients c)
    {
        return bench.element(head, 186, 2).set(1, u).set(2, c.a0).set(3, c.a1).set(4, c.a2).set(5, c.a3).set(6, c.gain);
    }

    BlockBench bench;
};

TEST_F(ProcessModel, TripleIntegratorFromRestCountsCubically)
{
    // 1 / s³ driven by 1: after n whole seconds y = n(n−1)(n−2)/6, y' = n(n−1)/2, y'' = n.
    Element e = model(1, 1.0, {0.0, 0.0, 0.0, 1.0, 1.0});
    for (int n = 1; n <= 60; ++n) {
        SCOPED_TRACE(n);
        e.call(1000);
        EXPECT_EQ(e.out(1), n * (n - 1) * (n - 2) / 6);
        EXPECT_EQ(e.state(1), e.out(1));
        EXPECT_EQ(e.state(2), n * (n - 1) / 2);
        EXPECT_EQ(e.state(3), n);
    }
}

TEST_F(ProcessModel, FirstSecondsOfALaggedStepResponse)
{
    // 1 / (s³ + 1) from rest with u = 1.
    Element e = model(1, 1.0, {1.0, 0.0, 0.0, 1.0, 1.0});
    const double expected[][3] = {{0, 0, 1}, {0, 1, 2}, {1, 3, 2}, {4, 5, -1}};
    for (const auto &s : expected) {
        e.call(1000);
        EXPECT_EQ(e.state(1), s[0]);
        EXPECT_EQ(e.state(2), s[1]);
        EXPECT_EQ(e.state(3), s[2]);
        EXPECT_EQ(e.out(1), s[0]);
    }
}

TEST_F(ProcessModel, StableModelsSettleAtTheirStaticGain)
{
    struct Case {
        Coefficients c;
        double u;
        double settled; // gain / a0 × u
    } cases[] = {
        {{1.0, 15.0, 75.0, 125.0, 2.0}, 3.0, 6.0},   // 2 / (5s + 1)³
        {{1.0, 6.0, 12.0, 8.0, 0.5}, -4.0, -2.0},    // 0.5 / (2s + 1)³
        {{4.0, 30.0, 75.0, 125.0, 3.0}, 2.0, 1.5},   // a0 other than 1
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.settled);
        Element e = model(1, k.u, k.c);
        e.run(800, 1000);
        EXPECT_NEAR(e.out(1), k.settled, 1e-4);
        EXPECT_NEAR(e.state(2), 0.0, 1e-4);
        EXPECT_NEAR(e.state(3), 0.0, 1e-4);
    }
}

TEST_F(ProcessModel, OnlyWholeSecondsOfDtAdvanceTheModel)
{
    // The fraction of a second is dropped in every call, never carried on.
    struct Case {
        std::uint16_t dt;
        std::uint16_t wholeSeconds;
    } cases[] = {{0, 0}, {999, 0}, {1999, 1000}, {2500, 2000}, {65535, 65000}};
    const Coefficients c{1.0, 6.0, 12.0, 8.0, 0.5};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dt);
        Element a = model(1, 1.0, c).setState(1, 0.5).setState(2, -0.25).setState(3, 0.125).setOut(1, 9.0);
        Element b = model(3, 1.0, c).setState(1, 0.5).setState(2, -0.25).setState(3, 0.125);
        for (int i = 0; i < 4; ++i) {
            a.call(k.dt);
            b.call(k.wholeSeconds);
        }
        for (int s = 1; s <= 3; ++s)
            EXPECT_EQ(a.state(s), b.state(s)) << "State" << s;
        EXPECT_EQ(a.out(1), a.state(1));
        if (k.wholeSeconds == 0) {
            EXPECT_EQ(a.state(1), 0.5);
            EXPECT_EQ(a.state(2), -0.25);
            EXPECT_EQ(a.state(3), 0.125);
        }
    }
}

TEST_F(ProcessModel, ZeroCubicCoefficientKeepsTheStatesFinite)
{
    // With no s³ term y'' has nothing to follow: it holds, and the two lower states go on from it.
    for (std::uint16_t dt : {500, 1000}) {
        SCOPED_TRACE(dt);
        Element e = model(1, 5.0, {1.0, 2.0, 3.0, 0.0, 1.0}).setState(1, 1.0).setState(2, 2.0).setState(3, 3.0).setStatus(4);
        for (int i = 0; i < 20; ++i) {
            e.call(dt);
            ASSERT_TRUE(std::isfinite(e.state(1)) && std::isfinite(e.state(2)) && std::isfinite(e.state(3)));
        }
        EXPECT_EQ(e.state(3), 3.0);
        EXPECT_EQ(e.state(2), dt == 1000 ? 2.0 + 20 * 3.0 : 2.0);
        EXPECT_EQ(e.out(1), e.state(1));
        EXPECT_EQ(e.status(), 4); // the model has no status of its own
    }
    // A zero s³ coefficient on a model at rest leaves it at rest instead of NaN.
    Element rest = model(1, 0.0, {0.0, 0.0, 0.0, 0.0, 0.0});
    rest.run(3, 1000);
    EXPECT_EQ(rest.out(1), 0.0);
    EXPECT_EQ(rest.state(3), 0.0);
}

} // namespace
