// Call argument blocks through their plug-in files, against task and program records laid out in the
// bench's TaskTable and ProgramTable as a calling element leaves them.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace station;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Preset for outputs and states that must stay untouched; the caller's inputs are positive, so it
// cannot be mistaken for one.
constexpr double kHeld = -3.5;

// One table with the block numbers that work on it, so each test runs the same cases on tasks and
// on programs. callIndexAt is the byte offset of the loop index inside a record, which differs
// between the two.
struct Side {
    const char *name;
    unsigned area;
    unsigned count;
    unsigned callIndexAt;
    unsigned readArg, writeResult, readArgExt, writeResultExt, readIndex;
};
const Side kSides[] = {
    {"task", TaskTable, 40, 406, 243, 244, 245, 246, 247},
    {"program", ProgramTable, 500, 402, 250, 251, 252, 253, 254},
};

// The caller's In<k> in the call laid into record n: distinct for every record and input.
double callerIn(unsigned n, unsigned k) { return n * 100 + k + 0.25; }

class CallArgs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running without its plug-in.
        for (unsigned n : {243, 244, 245, 246, 247, 250, 251, 252, 253, 254})
            ASSERT_TRUE(bench.load(n)) << n;
    }

    // Records are 620 bytes long and numbered from 1; n = 0 would point before the area, so pass
    // 1..count.
    unsigned char *record(const Side &side, unsigned n) { return bench.area(side.area) + (n - 1) * 620; }

    // Record n as the engine leaves it for a call: callInput = the caller's In1..In30, callOutput
    // from an earlier call, the loop index.
    void layCall(const Side &side, unsigned n, std::uint16_t index = 0)
    {
        // Thirty inputs fill bytes 420 to 539 and ten results bytes 540 to 579. The callerIn
        // values end in .25 and are small enough for float32 to hold exactly, so they can be
        // compared for equality.
        unsigned char *r = record(side, n);
        for (unsigned i = 0; i < 30; ++i)
            le::putF32(r + 420 + 4 * i, static_cast<float>(callerIn(n, i + 1)));
        for (unsigned i = 0; i < 10; ++i)
            le::putF32(r + 540 + 4 * i, -1.0f);
        le::putU16(r + side.callIndexAt, index);
    }

    // An element of funcNo placed in task or program n; the other parameter names another record,
    // so a block that reads the wrong one shows.
    Element placed(const Side &side, unsigned funcNo, unsigned n)
    {
        const unsigned other = n == 7 ? 8 : 7;
        const bool task = side.area == TaskTable;
        // The program number goes second and the task number third, so n changes place with the
        // side.
        return bench.element(1, funcNo).params(0, task ? other : n, task ? n : other);
    }

    // Take the copy before the block runs, and pass the same side to changedBytes, which indexes
    // the copy by that side's area size.
    void snapshot(const Side &side)
    {
        before.assign(bench.area(side.area), bench.area(side.area) + kAreaSize[side.area]);
    }
    // The scan covers the whole area, so a write into a neighbouring record shows up too.
    std::vector<unsigned> changedBytes(const Side &side)
    {
        std::vector<unsigned> offsets;
        for (unsigned i = 0; i < kAreaSize[side.area]; ++i)
            if (bench.area(side.area)[i] != before[i])
                offsets.push_back(i);
        return offsets;
    }

    BlockBench bench;
    std::vector<unsigned char> before;
};

std::vector<unsigned> span(unsigned first, unsigned count)
{
    std::vector<unsigned> v;
    for (unsigned i = 0; i < count; ++i)
        v.push_back(first + i);
    return v;
}

} // namespace

TEST_F(CallArgs, ReadBlocksTakeTheirOwnArgumentNumbersAndFlagTheirPartners)
{
    struct Case {
        bool ext;
        double k;
        bool reads;     // Out1 = argument k, the caller's In(k + 2)
        bool flagged;
    };
    // The plain block reads 1 to 14 and flags 15 and 16; the extended one reads 15 and 16 and
    // flags its partner's range. Fractions are treated differently: 14.5 is flagged by the
    // extended block, while 1.5 and 13.5 leave the plain one unflagged. For 0, 17 and NaN the
    // output holds and the flag ends clear.
    const Case cases[] = {
        {false, 1, true, false},   {false, 2, true, false},   {false, 7, true, false},   {false, 14, true, false},
        {false, 15, false, true},  {false, 16, false, true},  {false, 0, false, false},
        {false, 17, false, false}, {false, -1, false, false}, {false, 1.5, false, false},
        {false, 13.5, false, false}, {false, kNaN, false, false},
        {true, 15, true, false},   {true, 16, true, false},   {true, 1, false, true},
        {true, 14, false, true},   {true, 14.5, false, true}, {true, 15.5, false, false},
        {true, 0, false, false},   {true, 17, false, false},  {true, kNaN, false, false},
    };
    for (const Side &side : kSides) {
        for (unsigned n : {1u, 3u, side.count}) {
            layCall(side, n);
            layCall(side, n == 7 ? 8 : 7);
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << side.name << " " << n << (c.ext ? " ext" : "") << " k = " << c.k);
                snapshot(side);
                Element e = placed(side, c.ext ? side.readArgExt : side.readArg, n).set(1, c.k);
                // Bit 8 starts opposite to the expected flag, so the block has to set or clear it
                // itself.
                e.setOut(1, kHeld).setState(1, kHeld).setState(2, kHeld).setStatus(c.flagged ? 4 : 4 | 8).call();
                if (c.reads)
                    EXPECT_EQ(e.out(1), callerIn(n, static_cast<unsigned>(c.k) + 2));
                else
                    EXPECT_EQ(e.out(1), kHeld);
                EXPECT_EQ(e.paramError(), c.flagged);
                EXPECT_TRUE(e.rangeError()); // only the parameter-error bit is the block's
                EXPECT_EQ(changedBytes(side), std::vector<unsigned>{});
                // ReadCallArgProgram shows where it read: the record's and the argument's byte offsets.
                const bool shows = c.reads && !c.ext && side.area == ProgramTable;
                // For record 3 and argument 7 the offsets are 2 × 620 = 1240 and 428 + 24 = 452;
                // 428 is the caller's In3, at 420 + 8.
                EXPECT_EQ(e.state(1), shows ? (n - 1) * 620.0 : kHeld);
                EXPECT_EQ(e.state(2), shows ? 428 + 4 * (c.k - 1) : kHeld);
            }
        }
    }
}

TEST_F(CallArgs, WriteBlocksStoreTheirOwnResultNumbersAsFloat32)
{
    struct Case {
        bool ext;
        double k;
        bool writes; // result k, callOutput entry k - 1
        bool flagged;
    };
    // The plain block owns results 1 to 4 and the extended one 5 and 6. As with the arguments, 4.5
    // is flagged by the extended block but not by the plain one.
    const Case cases[] = {
        {false, 1, true, false},  {false, 2, true, false},  {false, 4, true, false},   {false, 5, false, true},
        {false, 6, false, true},  {false, 0, false, false}, {false, 7, false, false},  {false, -1, false, false},
        {false, 4.5, false, false}, {false, 0.5, false, false}, {false, kNaN, false, false},
        {true, 5, true, false},   {true, 6, true, false},   {true, 1, false, true},    {true, 4, false, true},
        {true, 4.5, false, true}, {true, 5.5, false, false}, {true, 7, false, false},  {true, 0, false, false},
    };
    for (const Side &side : kSides) {
        for (unsigned n : {1u, 3u, side.count}) {
            // The results are reset to -1.0f once per record, not per case, so a number that
            // writes may appear once in the table: storing 42.75 again would change no byte and
            // fail the span check.
            layCall(side, n);
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << side.name << " " << n << (c.ext ? " ext" : "") << " k = " << c.k);
                snapshot(side);
                Element e = placed(side, c.ext ? side.writeResultExt : side.writeResult, n).set(1, 42.75).set(2, c.k);
                e.setStatus(c.flagged ? 4 : 4 | 8).call();
                EXPECT_EQ(e.paramError(), c.flagged);
                EXPECT_TRUE(e.rangeError());
                if (c.writes) {
                    // Record 3, result 2: 1240 + 540 + 4 = 1784. Both floats have zero low halves,
                    // and the bytes are little-endian, so the change shows in the last two bytes
                    // of the entry.
                    const unsigned at = (n - 1) * 620 + 540 + 4 * (static_cast<unsigned>(c.k) - 1);
                    EXPECT_EQ(changedBytes(side), span(at + 2, 2)); // -1.0f to 42.75f: the high half differs
                    EXPECT_EQ(le::f32(bench.area(side.area) + at), 42.75f);
                } else {
                    EXPECT_EQ(changedBytes(side), std::vector<unsigned>{});
                }
            }
        }
    }
}

TEST_F(CallArgs, ResultsAreRoundedToTheNearestFloat32)
{
    for (const Side &side : kSides) {
        SCOPED_TRACE(side.name);
        layCall(side, 2);
        // 0.1 reaches the caller as 0.10000000149011612; an int32 input 16777217 as 16777216.
        placed(side, side.writeResult, 2).set(1, 0.1).set(2, 1).call();
        EXPECT_EQ(static_cast<double>(le::f32(record(side, 2) + 540)), 0.10000000149011612);
        // 16777217 is 2^24 + 1, halfway between two float32 values, and the tie goes to the even
        // one. Result 6 lies at 540 + 20 = 560.
        placed(side, side.writeResultExt, 2).input(1, Kind::Int).set(1, 16777217).set(2, 6).call();
        EXPECT_EQ(le::f32(record(side, 2) + 560), 16777216.0f);
    }
}

TEST_F(CallArgs, IndexBlocksReadTheLoopIndexUnsigned)
{
    for (const Side &side : kSides) {
        // 65535 tells the two readings apart: taken as a signed 16-bit number it would be -1.
        for (std::uint16_t index : {std::uint16_t{0}, std::uint16_t{3}, std::uint16_t{65535}}) {
            SCOPED_TRACE(testing::Message() << side.name << " index " << index);
            layCall(side, 5, index);
            // Record 7 is the one the other parameter names, so 999 would reveal a block that
            // picks the wrong parameter.
            layCall(side, 7, 999);
            EXPECT_EQ(placed(side, side.readIndex, 5).setOut(1, kHeld).call().out(1), index);
        }
    }
}

TEST_F(CallArgs, AnElementOutsideTheTablesTouchesNoRecordButStillFlags)
{
    for (const Side &side : kSides) {
        for (unsigned n : {0u, side.count + 1, 65535u}) {
            SCOPED_TRACE(testing::Message() << side.name << " " << n);
            // Every record gets inputs and index 9, so a read that strays into the table would
            // replace the held output.
            for (unsigned i = 1; i <= side.count; ++i)
                layCall(side, i, 9);
            snapshot(side);
            for (unsigned funcNo : {side.readArg, side.readArgExt, side.readIndex}) {
                // The argument blocks get a number of their partner's, which must be flagged even
                // though no record exists; the index block must leave the flag clear.
                Element e = placed(side, funcNo, n).set(1, funcNo == side.readArg ? 15 : 1).setOut(1, kHeld);
                e.setState(1, kHeld).setState(2, kHeld).call();
                EXPECT_EQ(e.out(1), kHeld) << funcNo;
                EXPECT_EQ(e.state(1), kHeld) << funcNo;
                EXPECT_EQ(e.paramError(), funcNo != side.readIndex) << funcNo;
            }
            for (unsigned funcNo : {side.writeResult, side.writeResultExt}) {
                // The partner's number must raise the flag. The call after it uses the block's own
                // number, which would store 8 if the record existed, and the byte comparison below
                // covers both.
                Element e = placed(side, funcNo, n).set(1, 8).set(2, funcNo == side.writeResult ? 5 : 1).call();
                EXPECT_TRUE(e.paramError()) << funcNo;
                placed(side, funcNo, n).set(1, 8).set(2, funcNo == side.writeResult ? 1 : 5).call();
            }
            EXPECT_EQ(changedBytes(side), std::vector<unsigned>{});
        }
    }
}
