// The four-level alarm over sequences of values: the rules of each enable combination with their
// hysteresis bands, the limit-order error and the enable sums that run nothing.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// The values double as output numbers: HH to LL are outputs 1 to 4 and None is 0, so show() and
// shown() compare them directly with an output index. They also index kNames, so the order of the
// two lists must match.
enum Shown { None, HH, H, L, LL };
// One bit per level, so that a test row can name a combination with |, for example eHH | eL = 5;
// enable() takes the bits apart again.
enum Levels : unsigned { eHH = 1, eH = 2, eL = 4, eLL = 8 };

const char *const kNames[] = {"none", "HH", "H", "L", "LL"};

// Keeps one element for a whole test, so outputs and status carry over from call to call. The rows
// therefore set the starting state they depend on before calling the block.
class FourLevelAlarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load ends SetUp here, and googletest then skips the test body.
        ASSERT_TRUE(bench.load(114));
        e = bench.element(10, 114, 3);
        for (int j = 1; j <= 5; ++j)
            e.output(j, Kind::Bool);
        limits(90, 80, 20, 10, 2);
    }
    void limits(double a, double b, double c, double d, double h)
    {
        e.set(2, a).set(4, b).set(6, c).set(8, d).set(11, h);
    }
    // Writes exactly 1 or 0 to each enable input, so the sum of the four equals the number of
    // enabled levels.
    void enable(unsigned levels)
    {
        e.set(3, levels & eHH ? 1 : 0).set(5, levels & eH ? 1 : 0).set(7, levels & eL ? 1 : 0);
        e.set(9, levels & eLL ? 1 : 0);
    }
    // Writes raw values, which allows fractional and negative enables that the bit mask in
    // enable() cannot express.
    void enables(double hh, double h, double l, double ll) { e.set(3, hh).set(5, h).set(7, l).set(9, ll); }
    // Plants the alarm left by a supposed previous call. The block holds an alarm inside its band
    // according to these outputs, so this chooses the hysteresis state.
    void show(Shown s)
    {
        for (int j = 1; j <= 4; ++j)
            e.setOut(j, j == s ? 1 : 0);
    }
    // The one alarm output that is on, or -1 when more than one is.
    int shown() const
    {
        int on = None;
        for (int j = 1; j <= 4; ++j) {
            // Once two outputs are on, the result stays -1: with 1 and 3 on it goes from 0 to 1 to
            // -1, and a third cannot bring it back because -1 is not None.
            if (e.out(j) == 1.0)
                on = on == None ? j : -1;
        }
        return on;
    }

    BlockBench bench;
    // Must stay below bench, since members are constructed in declaration order and this one takes
    // bench.
    Element e{bench, 10};
};

} // namespace

TEST_F(FourLevelAlarm, EachCombinationFollowsItsBands)
{
    // A = 90, B = 80, C = 20, D = 10, h = 2.
    struct Sequence {
        unsigned levels;
        std::vector<std::pair<double, Shown>> steps;
    };
    // With HH alone, 91 switches on, 89 holds, 88 (90 - 2) releases, and 90 does not switch on
    // again because the limit must be exceeded. When H is enabled too, 88 still shows HH and the
    // change to H comes below it. L and LL mirror this: 12 releases LL to None without L, but
    // stays LL with it.
    const Sequence sequences[] = {
        {eHH, {{91, HH}, {89, HH}, {88, None}, {90, None}, {90.5, HH}}},
        {eH, {{81, H}, {79, H}, {78, None}}},
        {eL, {{19, L}, {21, L}, {22, None}, {20, None}}},
        {eLL, {{9, LL}, {11, LL}, {12, None}}},
        {eHH | eH, {{85, H}, {89, H}, {91, HH}, {89, HH}, {88, HH}, {85, H}, {79, H}, {78, None}}},
        {eHH | eL, {{91, HH}, {50, None}, {19, L}, {21, L}, {22, None}, {89, None}, {91, HH}, {88.5, HH}, {88, None}}},
        {eHH | eLL, {{9, LL}, {11, LL}, {12, None}, {91, HH}, {88, None}}},
        {eH | eL, {{81, H}, {79, H}, {78, None}, {19, L}, {22, None}}},
        {eH | eLL, {{81, H}, {78, None}, {9, LL}, {11, LL}, {12, None}}},
        {eL | eLL, {{19, L}, {11, L}, {9, LL}, {11, LL}, {12, LL}, {15, L}, {21, L}, {22, None}}},
        {eHH | eH | eL, {{91, HH}, {89, HH}, {85, H}, {19, L}, {21, L}, {50, None}, {89, H}}},
        {eHH | eH | eLL, {{91, HH}, {85, H}, {9, LL}, {11, LL}, {12, None}, {79, None}, {81, H}}},
        {eHH | eL | eLL,
         {{91, HH}, {89, HH}, {88, None}, {15, L}, {11, L}, {9, LL}, {11, LL}, {12, LL}, {12.5, L}, {21, L}, {22, None}}},
        {eH | eL | eLL, {{81, H}, {79, H}, {78, None}, {11, L}, {9, LL}, {13, L}, {22, None}}},
        {eHH | eH | eL | eLL,
         {{50, None}, {85, H}, {91, HH}, {89.5, HH}, {87.5, H}, {85, H}, {79, H}, {77.5, None}, {50, None}, {15, L},
          {9, LL}, {10.5, LL}, {12.5, L}, {15, L}, {21, L}, {22.5, None}}},
    };
    for (const Sequence &s : sequences) {
        // The element is shared by all sequences, so the last alarm of one would otherwise decide
        // the first in-band value of the next.
        show(None);
        e.setOut(5, 0);
        enable(s.levels);
        int n = 0;
        for (const auto &step : s.steps) {
            SCOPED_TRACE(testing::Message() << "levels " << s.levels << " step " << ++n << " x " << step.first);
            e.set(1, step.first).call(100);
            // shown() can return -1, which must not be used as an index into kNames.
            EXPECT_STREQ(shown() < 0 ? "several" : kNames[shown()], kNames[step.second]);
            EXPECT_EQ(e.out(5), 0);
            EXPECT_FALSE(e.paramError());
        }
    }
}

TEST_F(FourLevelAlarm, LimitsOutOfOrderForTheEnabledLevelsAreAnError)
{
    struct Case {
        unsigned levels;
        double a, b, c, d;
        bool error;
    };
    // Only limits of enabled levels are compared, and equal ones already count as out of order, as
    // 80 and 80 do for HH with H.
    const Case cases[] = {
        {eHH | eH, 80, 80, 20, 10, true},        {eHH | eL, 20, 80, 20, 10, true},
        {eHH | eL, 90, 95, 20, 10, false},       // B above A does not matter without H
        {eHH | eLL, 10, 80, 20, 10, true},       {eH | eL, 90, 20, 20, 10, true},
        {eH | eLL, 90, 10, 20, 10, true},        {eL | eLL, 90, 80, 10, 10, true},
        {eL | eLL, 5, 4, 20, 10, false},         {eHH | eH | eL, 90, 80, 80, 10, true},
        {eHH | eH | eL, 90, 80, 20, 95, false},  {eHH | eH | eLL, 90, 80, 20, 80, true},
        {eHH | eL | eLL, 90, 80, 20, 20, true},  {eHH | eL | eLL, 90, 5, 20, 10, false},
        {eH | eL | eLL, 90, 20, 20, 10, true},   {eHH | eH | eL | eLL, 90, 80, 20, 20, true},
        {eHH | eH | eL | eLL, 80, 90, 20, 10, true}, {eHH | eH | eL | eLL, 90, 80, 20, 10, false},
        {eHH, 10, 80, 20, 90, false},            // a single level has no order
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << c.levels << " limits " << c.a << " " << c.b << " " << c.c
                                        << " " << c.d);
        // Starts with an unrelated bit set: an error must add 8 to give 12, and clearing it must
        // bring back 4.
        e.setStatus(4);
        // Starts with an alarm on, so that finding None after an error shows the call switched it
        // off.
        show(H);
        e.setOut(5, 0);
        limits(c.a, c.b, c.c, c.d, 2);
        enable(c.levels);
        e.set(1, 50).call(100);
        EXPECT_EQ(e.out(5), c.error ? 1 : 0);
        EXPECT_EQ(e.status(), c.error ? 12 : 4); // the other bits stay
        if (c.error) {
            EXPECT_EQ(shown(), None);
        }
        // Put in order again, the error clears in the next call.
        limits(90, 80, 20, 10, 2);
        e.call(100);
        EXPECT_EQ(e.out(5), 0);
        EXPECT_EQ(e.status(), 4);
    }
}

TEST_F(FourLevelAlarm, EnableSumsThatRunNoRule)
{
    struct Case {
        double hh, h, l, ll;
        double storedError;
        Shown before, after;
        double errorAfter;
    };
    // In the last row 85 is below 88, so the HH section drops its alarm, and the H section then
    // switches on because 85 is above 80.
    const Case cases[] = {
        {0, 0, 0, 0, 1, HH, None, 0},        // nothing enabled: everything off
        {0.5, 0, 0, 0, 1, HH, HH, 1},        // a sum of 0.5 runs nothing
        {0.5, 0, 0, 0, 0, LL, LL, 0},
        {2, 0, 0, 0, 0, H, H, 0},            // sum 2 with no pair enabled
        {1, 1, 1, 1.5, 1, L, L, 1},          // sum 4.5
        {2, -1, 0, 0, 1, HH, H, 0},          // sum 1: each enabled section runs, HH then H
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "enables " << c.hh << " " << c.h << " " << c.l << " " << c.ll);
        show(c.before);
        // The status starts opposite to the expected result, so the check on paramError() passes
        // only if the call itself rewrites the bit.
        e.setOut(5, c.storedError).setStatus(c.errorAfter != 0 ? 0 : 8);
        enables(c.hh, c.h, c.l, c.ll);
        // 85 lies above B but below the HH band, so a normally enabled H rule would show H; a held
        // HH, L or LL therefore shows that no rule ran.
        e.set(1, 85).call(100);
        EXPECT_EQ(shown(), c.after);
        EXPECT_EQ(e.out(5), c.errorAfter);
        EXPECT_EQ(e.paramError(), c.errorAfter != 0); // follows Out5, also when it was held
    }
}

TEST_F(FourLevelAlarm, NaNMatchesNoRule)
{
    enable(eHH | eH | eL | eLL);
    // Ordered comparisons with NaN are false, so neither a switch-on nor a release condition is
    // met and each starting state, None included, must survive the call.
    for (Shown s : {HH, H, L, LL, None}) {
        show(s);
        e.set(1, std::numeric_limits<double>::quiet_NaN()).call(100);
        EXPECT_EQ(shown(), s);
    }
}
