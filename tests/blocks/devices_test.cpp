// Device control blocks through the element call path: TwoPositionControl (171),
// TwoPositionPulseControl (172) and DualCommandControl (200).
#include "blockbench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr unsigned kTwoPosition = 171;
constexpr unsigned kPulse = 172;
constexpr unsigned kDual = 200;

// Calls with dt = 100 ms while output j stays 1; returns how many calls showed it 1.
int onCalls(Element &e, int j, int limit = 200)
{
    int n = 0;
    while (n < limit && e.call(100).out(j) == 1.0)
        ++n;
    return n;
}

class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.load(kTwoPosition));
        ASSERT_TRUE(bench.load(kPulse));
        ASSERT_TRUE(bench.load(kDual));
    }
    // Each a fresh element on records of its own, supervision time 10 s (100 s for pulses).
    Element make(unsigned funcNo, unsigned records)
    {
        Element e = bench.element(head, funcNo, records).set(14, 10.0);
        head += 10;
        return e;
    }
    Element twoPosition() { return make(kTwoPosition, 3); }
    Element pulse() { return make(kPulse, 4).set(14, 100.0); }
    Element dual() { return make(kDual, 4); }

    BlockBench bench;
    unsigned head = 10;
};

// ---- common to the family ----

TEST_F(Devices, PlaceLatchLocalWinsAndOddPlaceAcceptsNothing)
{
    struct Block {
        unsigned funcNo, records;
        int remote, local, place;
    };
    const Block blocks[] = {{kTwoPosition, 3, 9, 8, 3}, {kPulse, 4, 9, 8, 4}, {kDual, 4, 7, 8, 4}};
    struct Case {
        double before, remote, local, after;
    };
    const Case cases[] = {{0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 1, 0},
                          {1, 0, 0, 1}, {0, 0, 0, 0}, {1, 0.5, 0.5, 1}, {0, 0.5, 0, 0}};
    for (const Block &blk : blocks) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(blk.funcNo) + " before " + std::to_string(c.before) + " remote " +
                         std::to_string(c.remote) + " local " + std::to_string(c.local));
            Element e = make(blk.funcNo, blk.records);
            e.setOut(blk.place, c.before).set(blk.remote, c.remote).set(blk.local, c.local).call(100);
            EXPECT_EQ(e.out(blk.place), c.after);
        }
    }
    // A stored place that is neither 1 nor 0 takes neither remote nor local commands.
    for (const Block &blk : blocks) {
        SCOPED_TRACE(blk.funcNo);
        Element e = make(blk.funcNo, blk.records).setOut(blk.place, 0.5);
        e.set(1, 1).set(3, 1).set(5, 1).call(100); // open / A from both places, with its permit
        EXPECT_EQ(e.out(2), 0.0);
        EXPECT_EQ(e.out(blk.place), 0.5);
    }
}

// ---- TwoPositionControl (171) ----

TEST_F(Devices, TwoPositionCommandNeedsItsPermitAndTheSelectedPlace)
{
    struct Case {
        const char *what;
        double place, commandBefore;
        int pin, permit;
        double value, command, lastCommand;
    };
    const Case cases[] = {
        {"remote open", 1, 0, 1, 5, 1, 1, 2},
        {"remote open without permit", 1, 0, 1, 0, 1, 0, 0},
        {"remote open with the close permit", 1, 0, 1, 6, 1, 0, 0},
        {"remote open while local", 0, 0, 1, 5, 1, 0, 0},
        {"local open", 0, 0, 3, 5, 1, 1, 2},
        {"local open while remote", 1, 0, 3, 5, 1, 0, 0},
        {"remote close", 1, 1, 2, 6, 1, 0, 3},
        {"remote close without permit", 1, 1, 2, 0, 1, 1, 0},
        {"local close", 0, 1, 4, 6, 1, 0, 3},
        {"local close while remote", 1, 1, 4, 6, 1, 1, 0},
        {"open input 0.5", 1, 0, 1, 5, 0.5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = twoPosition().setOut(3, c.place).setOut(2, c.commandBefore).set(c.pin, c.value);
        if (c.permit != 0)
            e.set(c.permit, 1);
        e.call(100);
        EXPECT_EQ(e.out(2), c.command);
        EXPECT_EQ(e.state(6), c.lastCommand);
    }

    // Open and close in one call: close is looked at second.
    Element e = twoPosition().set(9, 1).set(5, 1).set(6, 1).set(1, 1).set(2, 1).call(100);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.state(6), 3.0);
}

TEST_F(Devices, TwoPositionOpenSupervisionFiresAtItsTimeAndLatchesUntilReset)
{
    Element e = twoPosition().set(14, 2.0).set(9, 1).set(5, 1).set(1, 1);
    e.call(500);
    e.set(1, 0); // the command is maintained by the block
    EXPECT_EQ(e.out(2), 1.0);
    EXPECT_EQ(e.state(2), 1.0); // opening
    EXPECT_EQ(e.out(1), 4 + 16 + 128 + 4096);
    for (double t : {1000.0, 1500.0}) {
        e.call(500);
        EXPECT_EQ(e.state(1), t);
        EXPECT_EQ(e.out(4), 0.0);
    }
    e.call(500); // 2000 ms >= 2 s
    EXPECT_EQ(e.out(4), 1.0);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.out(1), 8 + 16 + 128 + 4096 + 16384);

    // The open command is still the last one: the supervision runs again from zero.
    e.call(500);
    EXPECT_EQ(e.state(1), 500.0);
    // The feedback confirms the position but the failure stays latched.
    e.set(10, 1).run(3, 500);
    EXPECT_EQ(e.state(5), 1.0);
    EXPECT_EQ(e.state(2), 0.0);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.out(4), 1.0);

    // Reset: failure and the last command are cleared, so nothing is supervised afterwards.
    e.set(7, 1).call(500);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(e.state(6), 0.0);
    EXPECT_EQ(e.state(5), 0.0);
    e.set(7, 0).set(10, 0).run(10, 500);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.out(4), 0.0);
    EXPECT_EQ(e.out(6), 0.0);
}

TEST_F(Devices, TwoPositionResetKeepsTheCommand)
{
    Element e = twoPosition().set(9, 1).set(5, 1).set(1, 1).set(10, 1).call(100);
    ASSERT_EQ(e.out(2), 1.0);
    e.set(1, 0).set(7, 1).call(100);
    EXPECT_EQ(e.out(2), 1.0);
    EXPECT_EQ(e.state(6), 0.0);
}

TEST_F(Devices, TwoPositionCloseSupervision)
{
    Element e = twoPosition().set(14, 1.0).set(9, 1).set(6, 1).set(2, 1).setOut(2, 1);
    e.call(250);
    e.set(2, 0);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.state(4), 1.0); // closing
    e.run(2, 250);
    EXPECT_EQ(e.state(3), 750.0);
    EXPECT_EQ(e.out(5), 0.0);
    e.call(250);
    EXPECT_EQ(e.out(5), 1.0);
    EXPECT_EQ(e.state(3), 0.0);
    EXPECT_EQ(e.out(1), 8 + 16 + 256 + 8192 + 32768);

    e.set(11, 1).call(250);
    EXPECT_EQ(e.state(4), 0.0);
    EXPECT_EQ(e.state(3), 0.0);
    EXPECT_EQ(e.out(5), 1.0);
    e.set(7, 1).call(250);
    EXPECT_EQ(e.out(5), 0.0);
}

TEST_F(Devices, TwoPositionLostOpenPositionLatches)
{
    // The feedback is already there: the position is confirmed in the command's own call.
    Element e = twoPosition().set(9, 1).set(5, 1).set(1, 1).set(10, 1).call(100);
    e.set(1, 0);
    EXPECT_EQ(e.state(5), 1.0);
    EXPECT_EQ(e.state(1), 0.0);

    e.set(10, 0).call(100);
    EXPECT_EQ(e.out(6), 1.0);
    EXPECT_EQ(e.state(1), 100.0); // the open supervision starts
    EXPECT_EQ(e.state(2), 1.0);
    EXPECT_EQ(static_cast<int>(e.out(1)) & 64, 64);

    e.set(10, 1).run(3, 100);
    EXPECT_EQ(e.out(6), 1.0);
    e.set(7, 1).call(100);
    EXPECT_EQ(e.out(6), 0.0);
}

TEST_F(Devices, TwoPositionInterlocksForceCloseAndHoldOffCommands)
{
    struct Case {
        int pin;
        int bit;
    };
    for (const Case &c : {Case{12, 512}, Case{13, 2}, Case{15, 32}}) {
        SCOPED_TRACE(c.pin);
        Element e = twoPosition().set(9, 1).set(5, 1).set(6, 1).set(1, 1).set(10, 1).call(100);
        ASSERT_EQ(e.out(2), 1.0);
        e.set(1, 0).set(c.pin, 1).call(100);
        EXPECT_EQ(e.out(2), 0.0);
        EXPECT_EQ(e.state(6), 3.0);
        EXPECT_EQ(e.state(5), 0.0);
        EXPECT_EQ(e.out(1), 8 + 16 + 128 + 256 + 1024 + c.bit);

        // No command and no supervision while it lasts.
        e.set(1, 1).set(10, 0).run(5, 100);
        EXPECT_EQ(e.out(2), 0.0);
        EXPECT_EQ(e.state(3), 0.0);
        EXPECT_EQ(e.out(6), 0.0);

        // The close supervision starts in the first call after it.
        e.set(1, 0).set(c.pin, 0).call(100);
        EXPECT_EQ(e.state(3), 100.0);
        EXPECT_EQ(e.state(4), 1.0);
        EXPECT_EQ(e.out(2), 0.0);
    }
}

TEST_F(Devices, TwoPositionStatusWordBitByBit)
{
    // At rest closed, remote, both permits, closed feedback: bits 3, 4, 7, 8, 11. The previous word
    // (all bits set) does not leak into it.
    struct Case {
        int pin;
        double value;
        int word;
    };
    const Case cases[] = {
        {0, 0, 2456},           {16, 1, 2456 + 1},     {13, 1, 2456 + 2},     {15, 1, 2456 + 32},
        {12, 1, 2456 + 512},    {10, 1, 2456 + 1024},  {5, 0, 2456 - 128},    {6, 0, 2456 - 256},
        {11, 0, 2456 - 2048},   {8, 1, 2456 - 16},     {16, 0.5, 2456},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pin);
        Element e = twoPosition().output(1, Kind::Int).setOut(1, -1);
        e.set(9, 1).set(5, 1).set(6, 1).set(11, 1);
        if (c.pin != 0)
            e.set(c.pin, c.value);
        e.call(100);
        EXPECT_EQ(e.out(1), c.word);
        e.call(100); // rebuilt from its own value: the same conditions give the same word
        EXPECT_EQ(e.out(1), c.word);
    }
}

TEST_F(Devices, TwoPositionNegativeTimeIsAParameterErrorAndFiresAtOnce)
{
    Element e = twoPosition().set(14, -1.0).setStatus(2).set(9, 1).set(5, 1).set(1, 1).call(0);
    EXPECT_EQ(e.status(), 2 + 8);
    EXPECT_EQ(e.out(4), 1.0);
    e.set(14, 1.0).call(100);
    EXPECT_EQ(e.status(), 2);
}

// ---- TwoPositionPulseControl (172) ----

TEST_F(Devices, PulseLastsAtMost3000ms)
{
    // One open command: the pulse shows 1 after thirty calls of 100 ms and 0 after the 31st.
    Element e = pulse().set(9, 1).set(5, 1).set(6, 1).set(1, 1).call(100);
    EXPECT_EQ(e.out(2), 1.0);
    EXPECT_EQ(e.state(2), 100.0);
    EXPECT_EQ(e.out(1), 4 + 16 + 128 + 256 + 4096);
    e.set(1, 0);
    EXPECT_EQ(onCalls(e, 2), 29);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.state(2), 0.0);

    // A held command starts a new pulse in the call after the previous one ended.
    Element held = pulse().set(9, 1).set(6, 1).set(2, 1);
    EXPECT_EQ(onCalls(held, 3), 30);
    EXPECT_EQ(held.call(100).out(3), 1.0);
    EXPECT_EQ(held.state(3), 100.0);

    // The feedback does not end a running pulse, but a held command gives no new one while it is there.
    Element fed = pulse().set(9, 1).set(5, 1).set(1, 1).call(100);
    fed.run(4, 100);
    fed.set(10, 1);
    EXPECT_EQ(onCalls(fed, 2), 25);
    EXPECT_EQ(fed.run(5, 100).out(2), 0.0);
    EXPECT_EQ(fed.state(1), 2.0);
}

TEST_F(Devices, PulseOpenAndCloseNeverTogether)
{
    // Both commands in one call: close is taken second and ends the open pulse at once.
    Element e = pulse().set(9, 1).set(5, 1).set(6, 1).set(1, 1).set(2, 1).call(100);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.out(3), 1.0);
    EXPECT_EQ(e.state(1), 3.0);
    EXPECT_EQ(e.out(1), 8 + 16 + 128 + 256 + 8192);

    // A new open command ends the running close pulse and starts its own from zero.
    e.set(1, 0).set(2, 0).run(5, 100);
    e.set(1, 1).call(100);
    EXPECT_EQ(e.out(3), 0.0);
    EXPECT_EQ(e.out(2), 1.0);
    EXPECT_EQ(e.state(2), 100.0);
    EXPECT_EQ(e.state(1), 2.0);

    // Both commands held: the close pulse keeps its 3000 ms limit and the two never overlap.
    Element both = pulse().set(9, 1).set(5, 1).set(6, 1).set(1, 1).set(2, 1);
    int run = 0, longest = 0;
    for (int i = 0; i < 200; ++i) {
        both.call(100);
        ASSERT_FALSE(both.out(2) == 1.0 && both.out(3) == 1.0) << "call " << i;
        run = both.out(3) == 1.0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_EQ(longest, 30);
}

TEST_F(Devices, PulseCutShortDoesNotShortenTheNext)
{
    struct Case {
        const char *what;
        void (*cut)(Element &);
        void (*after)(Element &);
    };
    const Case cases[] = {
        {"interlock In12", [](Element &e) { e.set(12, 1).call(100); }, [](Element &e) { e.set(12, 0); }},
        {"interlock In15", [](Element &e) { e.set(15, 1).call(100); }, [](Element &e) { e.set(15, 0); }},
        {"supervision time-out",
         [](Element &e) {
             e.set(14, 1.0).call(100); // the open timer reaches 1000 ms in this call
             EXPECT_EQ(e.out(5), 1.0);
         },
         [](Element &e) { e.set(14, 100.0); }},
        {"close command", [](Element &e) { e.set(2, 1).call(100); }, [](Element &e) { e.set(2, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = pulse().set(9, 1).set(5, 1).set(6, 1).set(1, 1).call(100);
        e.set(1, 0).run(8, 100);
        ASSERT_EQ(e.state(2), 900.0);
        c.cut(e);
        EXPECT_EQ(e.out(2), 0.0);
        c.after(e);
        e.set(2, 0).call(100); // lets a cut close pulse or the interlock go
        e.set(1, 1).call(100);
        EXPECT_EQ(e.out(2), 1.0);
        EXPECT_EQ(e.state(2), 100.0);
        e.set(1, 0);
        EXPECT_EQ(onCalls(e, 2), 29);
    }
}

TEST_F(Devices, PulseInterlocks)
{
    // In13 holds the close pulse whatever the commands, and its timer does not run.
    Element e = pulse().set(9, 1).set(5, 1).set(6, 1).set(2, 1).call(100);
    e.set(2, 0).run(9, 100);
    e.set(12, 1).call(100); // cut at 1000 ms
    EXPECT_EQ(e.out(3), 0.0);
    e.set(12, 0).set(13, 1).set(1, 1).call(100);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.out(3), 1.0);
    EXPECT_EQ(e.state(1), 3.0);
    EXPECT_EQ(e.out(1), 2 + 8 + 16 + 128 + 256 + 8192); // closing is still flagged from the cut pulse
    e.run(50, 100);
    EXPECT_EQ(e.out(3), 1.0);
    EXPECT_EQ(e.state(3), 0.0);
    // When In13 goes, the pulse it started runs the full 3000 ms.
    e.set(1, 0).set(13, 0).set(11, 1);
    EXPECT_EQ(onCalls(e, 3), 30);

    // In12 and In15 stop both pulses and cancel the command.
    for (int pin : {12, 15}) {
        SCOPED_TRACE(pin);
        Element s = pulse().set(9, 1).set(5, 1).set(1, 1).call(100);
        s.set(1, 0).set(pin, 1).call(100);
        EXPECT_EQ(s.out(2), 0.0);
        EXPECT_EQ(s.out(3), 0.0);
        EXPECT_EQ(s.state(1), 0.0);
        s.set(1, 1).set(2, 1).set(6, 1).run(3, 100);
        EXPECT_EQ(s.out(2), 0.0);
        EXPECT_EQ(s.out(3), 0.0);
        EXPECT_EQ(s.state(1), 0.0);
    }
}

TEST_F(Devices, PulseFeedbackSupervision)
{
    // An open command with the open feedback already there: recorded, no pulse, position confirmed.
    Element fed = pulse().set(9, 1).set(5, 1).set(1, 1).set(10, 1).call(100);
    EXPECT_EQ(fed.state(1), 2.0);
    EXPECT_EQ(fed.out(2), 0.0);
    EXPECT_EQ(fed.state(8), 1.0);
    // The feedback drops: open position lost, open supervision running.
    fed.set(1, 0).set(10, 0).call(100);
    EXPECT_EQ(fed.out(7), 1.0);
    EXPECT_EQ(fed.state(4), 100.0);
    EXPECT_EQ(fed.state(5), 1.0);
    EXPECT_EQ(static_cast<int>(fed.out(1)) & (64 | 4096), 64 | 4096);

    // Close without feedback, 2 s: the failure fires in the fourth call of 500 ms and ends the pulse.
    Element e = pulse().set(14, 2.0).set(9, 1).set(6, 1).set(2, 1).call(500);
    e.set(2, 0).run(2, 500);
    EXPECT_EQ(e.state(6), 1500.0);
    EXPECT_EQ(e.state(7), 1.0);
    EXPECT_EQ(e.out(6), 0.0);
    e.call(500);
    EXPECT_EQ(e.out(6), 1.0);
    EXPECT_EQ(e.out(3), 0.0);
    EXPECT_EQ(e.state(6), 0.0);
    EXPECT_EQ(e.out(1), 16 + 256 + 8192 + 32768); // the close pulse has ended
    e.set(11, 1).call(500);
    EXPECT_EQ(e.state(7), 0.0);
    EXPECT_EQ(e.out(6), 1.0);

    // The reset clears failures and supervision but leaves a running pulse and its timer alone.
    e.set(5, 1).set(1, 1).call(100);
    ASSERT_EQ(e.out(2), 1.0);
    e.set(1, 0).set(7, 1).call(100);
    EXPECT_EQ(e.out(6), 0.0);
    EXPECT_EQ(e.state(1), 0.0);
    EXPECT_EQ(e.state(4), 0.0);
    EXPECT_EQ(e.out(2), 1.0);
    EXPECT_EQ(e.state(2), 200.0);
}

TEST_F(Devices, PulseStatusWordBitByBit)
{
    struct Case {
        int pin;
        double value;
        int word;
    };
    const int rest = 16 + 128 + 256 + 2048;
    const Case cases[] = {
        {0, 0, rest},           {16, 1, rest + 1},    {13, 1, rest + 2 + 8}, {15, 1, rest + 32},
        {12, 1, rest + 512},    {10, 1, rest + 1024}, {5, 0, rest - 128},    {6, 0, rest - 256},
        {11, 0, rest - 2048},   {8, 1, rest - 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pin);
        Element e = pulse().output(1, Kind::Int).setOut(1, 65536 * 5 + 65535);
        e.set(9, 1).set(5, 1).set(6, 1).set(11, 1);
        if (c.pin != 0)
            e.set(c.pin, c.value);
        e.call(100);
        EXPECT_EQ(e.out(1), c.word);
    }
}

TEST_F(Devices, PulseNegativeTimeIsAParameterError)
{
    Element e = pulse().set(14, -1.0).setStatus(4).set(9, 1).set(5, 1).set(1, 1).call(100);
    EXPECT_EQ(e.status(), 4 + 8);
    EXPECT_EQ(e.out(5), 1.0);
    EXPECT_EQ(e.out(2), 0.0);
    e.set(14, 0.0).call(100);
    EXPECT_EQ(e.status(), 4);
}

// ---- DualCommandControl (200) ----

TEST_F(Devices, DualCommandHeldOnlyWhileInputPermitAndPlaceHold)
{
    struct Case {
        const char *what;
        int command, permit, out;
        int dropPin;
        double dropValue;
    };
    const Case cases[] = {
        {"A input", 1, 5, 2, 1, 0},     {"A permit", 1, 5, 2, 5, 0},    {"A place", 1, 5, 2, 8, 1},
        {"B input", 2, 6, 3, 2, 0},     {"B permit", 2, 6, 3, 6, 0},    {"B place", 2, 6, 3, 8, 1},
        {"A input 0.5", 1, 5, 2, 1, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element e = dual().set(7, 1).set(c.command, 1).set(c.permit, 1).call(100);
        EXPECT_EQ(e.out(c.out), 1.0);
        e.set(7, 0).set(c.dropPin, c.dropValue).call(100);
        EXPECT_EQ(e.out(c.out), 0.0);
    }
    // Local commands come from In3 and In4.
    Element local = dual().set(3, 1).set(5, 1).set(4, 1).set(6, 1).set(1, 1).call(100);
    EXPECT_EQ(local.out(2), 1.0);
    local.set(3, 0).call(100);
    EXPECT_EQ(local.out(2), 0.0);
    EXPECT_EQ(local.out(3), 1.0);
}

TEST_F(Devices, DualCommandOtherFeedbackBlocksOnlyTheStart)
{
    Element e = dual().set(7, 1).set(5, 1).set(1, 1).set(11, 1).call(100);
    EXPECT_EQ(e.out(2), 0.0);
    e.set(11, 0).call(100);
    EXPECT_EQ(e.out(2), 1.0);
    e.set(11, 1).call(100); // already running: keeps running
    EXPECT_EQ(e.out(2), 1.0);
}

TEST_F(Devices, DualCommandsNeverRunTogether)
{
    // Both wanted at once: A is looked at first and B is refused.
    Element e = dual().set(7, 1).set(5, 1).set(6, 1).set(1, 1).set(2, 1).call(100);
    EXPECT_EQ(e.out(2), 1.0);
    EXPECT_EQ(e.out(3), 0.0);
    EXPECT_EQ(e.out(1), 4 + 8 + 16 + 128 + 256);
    e.run(5, 100);
    EXPECT_EQ(e.out(3), 0.0);

    // A ends and B, still wanted, starts in the same call; now A is refused in turn.
    e.set(1, 0).call(100);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.out(3), 1.0);
    e.set(1, 1).run(3, 100);
    EXPECT_EQ(e.out(2), 0.0);
    EXPECT_EQ(e.out(3), 1.0);
    EXPECT_EQ(e.out(1), 16 + 128 + 256);
}

TEST_F(Devices, DualCommandSupervisionFiresAndLatchesUntilReset)
{
    struct Side {
        const char *name;
        int command, permit, feedback, out, failed, stray, failTimer, strayTimer, failBit, strayBit;
    };
    const Side sides[] = {{"A", 1, 5, 10, 2, 5, 6, 1, 2, 4096, 8192},
                          {"B", 2, 6, 11, 3, 7, 8, 3, 4, 16384, 32768}};
    for (const Side &s : sides) {
        SCOPED_TRACE(s.name);
        Element e = dual().set(14, 2.0).set(7, 1).set(s.command, 1).set(s.permit, 1).call(1000);
        EXPECT_EQ(e.out(s.out), 1.0);
        EXPECT_EQ(e.state(s.failTimer), 1000.0);
        e.call(1000); // no feedback within 2 s
        EXPECT_EQ(e.out(s.failed), 1.0);
        EXPECT_EQ(e.out(s.out), 0.0);
        EXPECT_EQ(e.state(s.failTimer), 0.0);
        EXPECT_EQ(static_cast<int>(e.out(1)) & s.failBit, s.failBit);
        e.call(1000); // still wanted: given again, failure latched
        EXPECT_EQ(e.out(s.out), 1.0);
        EXPECT_EQ(e.out(s.failed), 1.0);

        e.set(s.feedback, 1).call(1000);
        EXPECT_EQ(e.state(s.failTimer), 0.0);
        EXPECT_EQ(e.out(s.failed), 1.0);

        // The feedback stays without the command: stray after 2 s, and its timer starts again.
        e.set(s.command, 0).call(1000);
        EXPECT_EQ(e.out(s.out), 0.0);
        EXPECT_EQ(e.state(s.strayTimer), 1000.0);
        EXPECT_EQ(e.out(s.stray), 0.0);
        e.call(1000);
        EXPECT_EQ(e.out(s.stray), 1.0);
        EXPECT_EQ(e.state(s.strayTimer), 0.0);
        EXPECT_EQ(static_cast<int>(e.out(1)) & s.strayBit, s.strayBit);

        e.set(s.feedback, 0).run(3, 1000);
        EXPECT_EQ(e.out(s.stray), 1.0);
        EXPECT_EQ(e.out(s.failed), 1.0);
        e.set(9, 1).call(1000);
        EXPECT_EQ(e.out(s.stray), 0.0);
        EXPECT_EQ(e.out(s.failed), 0.0);
        EXPECT_EQ(e.out(1), 8 + 16 + (s.permit == 5 ? 128 : 256));
    }
}

TEST_F(Devices, DualCommandInterlocksDropBothAndFreezeTheTimers)
{
    for (int pin : {12, 13}) {
        SCOPED_TRACE(pin);
        Element e = dual().set(14, 2.0).set(7, 1).set(5, 1).set(1, 1).call(1000);
        ASSERT_EQ(e.state(1), 1000.0);
        e.set(pin, 1).set(6, 1).set(2, 1).run(3, 1000);
        EXPECT_EQ(e.out(2), 0.0);
        EXPECT_EQ(e.out(3), 0.0);
        EXPECT_EQ(e.state(1), 1000.0);
        EXPECT_EQ(e.out(1), 8 + 16 + 128 + 256 + (pin == 12 ? 512 : 2));

        e.set(pin, 0).set(2, 0).call(1000); // A runs again and its timer goes on from 1000
        EXPECT_EQ(e.out(5), 1.0);

        e.set(pin, 1).set(9, 1).call(1000); // the reset works during the interlock
        EXPECT_EQ(e.out(5), 0.0);
        EXPECT_EQ(e.state(1), 0.0);
    }
}

TEST_F(Devices, DualCommandStatusWordBitByBit)
{
    struct Case {
        int pin;
        double value;
        int word;
    };
    // Remote, both permits, nothing else: bits 3, 4, 7, 8. Bits 5 and 6 have no condition and keep
    // what the word held; bits above 15 are dropped.
    const int rest = 408;
    const Case cases[] = {
        {0, 0, rest},         {15, 1, rest + 1},     {13, 1, rest + 2},    {12, 1, rest + 512},
        {10, 1, rest + 1024}, {11, 1, rest + 2048},  {5, 0, rest - 128},   {6, 0, rest - 256},
        {8, 1, rest - 16},    {1, 1, rest + 4},      {2, 1, rest - 8},
    };
    for (double before : {0.0, 96.0 + 65536.0, -1.0}) {
        const int carried = before == 0.0 ? 0 : 96;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.pin) + " before " + std::to_string(before));
            Element e = dual().output(1, Kind::Int).setOut(1, before).set(7, 1).set(5, 1).set(6, 1);
            if (c.pin != 0)
                e.set(c.pin, c.value);
            e.call(100);
            EXPECT_EQ(e.out(1), c.word + carried);
        }
    }
}

TEST_F(Devices, DualCommandNegativeTimeIsAParameterError)
{
    // Output 1 is forced: the block sets only its own bit and the force still wins.
    Element e = dual().set(14, -1.0).setStatus(1).setForce(1, 77).set(7, 1).set(5, 1).set(1, 1).call(0);
    EXPECT_EQ(e.status(), 1 + 8);
    EXPECT_EQ(e.out(1), 77.0);
    EXPECT_EQ(e.out(5), 1.0); // the supervision fires in its first call
    EXPECT_EQ(e.out(2), 0.0);
    e.set(14, 1.0).call(100);
    EXPECT_EQ(e.status(), 1);
}

} // namespace
