// Area operation blocks through their plug-in files, on the private areas at their real sizes: which
// AreaCode reaches which area in which block, the bounds at each area's end, copies, fills, the
// sample ring and the service disable flags.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace station;

namespace {

// Rows with this value carry an empty block list, so each takenBy() check on them is false. The
// tests rely on that: cast to unsigned, -1 becomes a huge number that must not be used as an area
// index.
constexpr int kNoArea = -1;

// The AreaCode table as the area operation blocks take it, written out on its own: the area, the element
// size of a run copy (for a service code: its disable byte in Attributes), and the blocks that take
// the code (231 as source and destination).
struct CodeRow {
    double code;
    int area;
    unsigned runSize;
    std::string blocks;
    // Pads both the list and the name with a space on each side, so only a whole entry matches:
    // "231 234 261" is searched as " 231 234 261 " for " 234 ". An empty list becomes two spaces
    // and matches no block number.
    bool takenBy(const std::string &block) const
    {
        return (" " + blocks + " ").find(" " + block + " ") != std::string::npos;
    }
};

const std::vector<CodeRow> &codeTable()
{
    // An area can appear under two codes with different rights: 4 and 22 both reach AoImage, but
    // only 22 lists block 265. A new code therefore needs its own row, and a row without an area
    // must keep its block list empty.
    static const std::vector<CodeRow> rows = {
        {1, DiImage, 1, "231 234 261"},
        {2, DoImage, 1, "231 234 261 264"},
        {21, DoImage, 1, "231 234 261 264"},
        {3, AiImage, 4, "231 235 262"},
        {4, AoImage, 4, "231 235 262"},
        {22, AoImage, 4, "231 235 262 265"},
        {5, SystemFlags, 1, "231 234 261"},
        {6, SystemStatus, 2, "231 235 262"},
        {7, BoolImport, 1, "231 234 261"},
        {8, RealImport, 4, "231 235 262"},
        {9, BoolMemory, 1, "231 234 261 264"},
        {10, ByteMemory, 1, "231 234 261 264"},
        {11, RealMemory, 4, "231 235 262 265"},
        {12, BoolVariables, 1, "231 234 261 264"},
        {25, BoolVariables, 1, "231 234 261 264"},
        {13, RealVariables, 4, "231 235 237 262 265"},
        {26, RealVariables, 4, "231 235 237 262 265"},
        {14, IntVariables, 4, "231 236 263 266"},
        {27, IntVariables, 4, "231 236 263 266"},
        {23, BoolExport, 1, "231 234 261 264"},
        {24, RealExport, 4, "231 235 262 265"},
        {0, kNoArea, 0, ""},
        {15, kNoArea, 0, ""},
        {16, kNoArea, 0, ""},
        {20, kNoArea, 0, ""},
        {28, kNoArea, 0, ""},
        {-1, kNoArea, 0, ""},
        {50000, kNoArea, 0, ""},
        {50001, Attributes, 114, "264"},
        {50002, Attributes, 115, "264"},
        {50003, Attributes, 120, "264"},
        {50004, Attributes, 122, "264"},
        {50005, Attributes, 123, "264"},
        {50006, Attributes, 124, "264"},
        {50007, Attributes, 129, "264"},
        {50008, kNoArea, 0, ""},
    };
    return rows;
}

// Every area a code could reach, plus Attributes for the service flags.
const unsigned kReachable[] = {DiImage,    DoImage,      AiImage,      AoImage,       SystemFlags,   SystemStatus,
                               BoolImport, BoolExport,   RealImport,   RealExport,    BoolMemory,    ByteMemory,
                               RealMemory, BoolVariables, RealVariables, IntVariables, Attributes};

// Each test compares the areas with a snapshot. lay() writes the pattern and takes the snapshot, a
// block call changes the areas, and the changed...() helpers then report the difference. Without a
// fresh lay() before a case, the changes of the case before it would be counted again.
class AreaOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load stops SetUp with a fatal failure, and GoogleTest then skips the test body,
        // so no test runs with a block absent.
        for (unsigned n : {231, 234, 235, 236, 237, 261, 262, 263, 264, 265, 266})
            ASSERT_TRUE(bench.load(n)) << n;
    }

    // Fills every reachable area with bytes that differ between areas and offsets, and remembers them.
    void lay()
    {
        // Overwrites whatever an earlier case or a setReal()/setInteger() call left in these
        // areas. Values a test plants itself must therefore be written after this call.
        for (unsigned a : kReachable) {
            unsigned char *p = bench.area(a);
            for (unsigned i = 0; i < kAreaSize[a]; ++i)
                p[i] = static_cast<unsigned char>(a * 7 + i * 13 + 1);
            before[a].assign(p, p + kAreaSize[a]);
        }
    }
    // Needs a lay() beforehand: operator[] on the map would otherwise create an empty vector, and
    // the index would run past its end. The offset counts bytes from 0, while most block addresses
    // count from 1.
    unsigned char was(unsigned a, unsigned offset) { return before[a][offset]; }
    float wasFloat(unsigned a, unsigned offset) { return le::f32(before[a].data() + offset); }

    // Lists the areas in the order of kReachable. A write that stores the value already there is
    // not noticed, so the test values have to differ from the pattern in at least one byte.
    std::vector<unsigned> changedAreas()
    {
        std::vector<unsigned> changed;
        for (unsigned a : kReachable)
            if (std::memcmp(bench.area(a), before[a].data(), kAreaSize[a]) != 0)
                changed.push_back(a);
        return changed;
    }
    // The bytes of area a that differ from the laid pattern.
    std::vector<unsigned> changedBytes(unsigned a)
    {
        std::vector<unsigned> offsets;
        for (unsigned i = 0; i < kAreaSize[a]; ++i)
            if (bench.area(a)[i] != before[a][i])
                offsets.push_back(i);
        return offsets;
    }
    std::vector<unsigned char> bytesAt(unsigned a, unsigned offset, std::size_t n)
    {
        return std::vector<unsigned char>(bench.area(a) + offset, bench.area(a) + offset + n);
    }
    // Builds the consecutive offsets first, first + 1 and so on, in the form changedBytes()
    // returns: span(3, 2) is {3, 4}.
    static std::vector<unsigned> span(unsigned first, unsigned count)
    {
        std::vector<unsigned> v;
        for (unsigned i = 0; i < count; ++i)
            v.push_back(first + i);
        return v;
    }

    BlockBench bench;
    // Snapshot taken by lay(), keyed by area. It is the reference for was(), wasFloat() and both
    // changed...() helpers, and later block calls do not touch it.
    std::map<unsigned, std::vector<unsigned char>> before;
};

using Areas = std::vector<unsigned>;

} // namespace

// Runs each row of the table through all eleven blocks. Where the row lists the block, exactly the
// named area must change or be read; where it does not, no area may change and the block must show
// its own form of refusal.
TEST_F(AreaOps, EveryCodeReachesItsAreaInTheBlocksThatTakeIt)
{
    // Preset in Out1 before a read, so a refused read is recognised by the value staying. Byte
    // reads give 0 to 255 and the integer read gives no negative number, so neither can produce
    // it.
    constexpr double kUnread = -1234.5;
    for (const CodeRow &row : codeTable()) {
        SCOPED_TRACE(testing::Message() << "code " << row.code);
        // For kNoArea this is 4294967295. It is used as an index only behind takenBy() or
        // readable, both false for such rows.
        const auto area = static_cast<unsigned>(row.area);

        {
            SCOPED_TRACE("231 as source: element 1 into RealMemory from element 2");
            lay();
            // Both starts count from 0 in elements of the source's size. With size 4, bytes 4 to 7
            // of the source land on bytes 8 to 11 of RealMemory; with size 2, bytes 2 and 3 land
            // on bytes 4 and 5.
            Element e = bench.element(1, 231).set(1, 1).set(2, row.code).set(3, 1).set(4, 11).set(5, 2).set(6, 1);
            // Out2 starts at 0.5, which is neither of its two results, so a 0 or a 1 afterwards
            // proves that the block wrote the flag.
            e.setOut(2, 0.5).call();
            if (row.takenBy("231")) {
                const unsigned size = row.runSize;
                EXPECT_EQ(e.out(2), 0.0);
                EXPECT_EQ(changedAreas(), Areas{RealMemory});
                // The last changed offset is the end of element 2: 3 * 4 - 1 = 11 for a 4-byte
                // source. A higher offset would mean that more than one element was copied.
                EXPECT_EQ(changedBytes(RealMemory).back(), 3 * size - 1); // exactly one element
                for (unsigned i = 0; i < size; ++i)
                    EXPECT_EQ(bench.area(RealMemory)[2 * size + i], was(area, size + i));
            } else {
                EXPECT_EQ(e.out(2), 1.0);
                EXPECT_EQ(changedAreas(), Areas{});
            }
        }
        {
            SCOPED_TRACE("231 as destination: byte 2 of ByteMemory into element 1");
            lay();
            // The source is fixed to ByteMemory, so the element size is 1 whatever the destination
            // holds. Even a float area receives a single byte, at offset 0.
            Element e = bench.element(1, 231).set(1, 1).set(2, 10).set(3, 1).set(4, row.code).set(5, 0).set(6, 1);
            e.setOut(2, 0.5).call();
            if (row.takenBy("231")) {
                EXPECT_EQ(e.out(2), 0.0);
                EXPECT_EQ(changedAreas(), Areas{area});
                EXPECT_EQ(bench.area(area)[0], was(ByteMemory, 1));
            } else {
                EXPECT_EQ(e.out(2), 1.0);
                EXPECT_EQ(changedAreas(), Areas{});
            }
        }
        struct Fill {
            unsigned funcNo;
            double value;
            unsigned char first4[4]; // what the value looks like in the area
        };
        // The bytes are little endian: 2.5 is 0x40200000 and -7 is 0xFFFFFFF9. For 234 only the
        // first byte is compared, so its three zeros play no part.
        const Fill fills[] = {
            {234, 0xA5, {0xA5, 0, 0, 0}}, {235, 2.5, {0, 0, 0x20, 0x40}}, {236, -7, {0xF9, 0xFF, 0xFF, 0xFF}}};
        for (const Fill &f : fills) {
            SCOPED_TRACE(f.funcNo);
            lay();
            Element e = bench.element(1, f.funcNo).set(1, 1).set(2, f.value).set(3, row.code).set(4, 1).set(5, 1);
            e.call();
            // 234 fills single bytes, 235 and 236 fill 4-byte slots. The byte right behind this
            // width must still hold the pattern, which shows that a count of 1 stops after one
            // slot.
            const unsigned width = f.funcNo == 234 ? 1 : 4;
            if (row.takenBy(std::to_string(f.funcNo))) {
                EXPECT_EQ(e.out(2), 0.0);
                EXPECT_EQ(e.out(1), 1.0);
                EXPECT_EQ(changedAreas(), Areas{area});
                EXPECT_EQ(0, std::memcmp(bench.area(area), f.first4, width));
                EXPECT_EQ(bench.area(area)[width], was(area, width));
            } else {
                EXPECT_EQ(e.out(2), 1.0);
                EXPECT_EQ(e.out(1), 0.0);
                EXPECT_EQ(changedAreas(), Areas{});
            }
        }
        {
            SCOPED_TRACE("237: a one-slot ring at slot 1");
            lay();
            // In2 is the sample, In3 the ring slot to show on Out4, In4 the code, In5 the first
            // slot and In6 the ring length. With one slot the sample is stored and shown at once,
            // and 3.25 is exact in float32, so plain equality works.
            Element e = bench.element(1, 237, 2).set(1, 1).set(2, 3.25).set(3, 1).set(4, row.code).set(5, 1).set(6, 1);
            e.call();
            if (row.takenBy("237")) {
                EXPECT_EQ(changedAreas(), Areas{area});
                EXPECT_EQ(le::f32(bench.area(area)), 3.25f);
                EXPECT_EQ(e.out(4), 3.25);
                EXPECT_EQ(e.state(1), 1.0);
            } else {
                EXPECT_EQ(changedAreas(), Areas{});
                EXPECT_EQ(e.out(1), 0.0);
                EXPECT_EQ(e.state(1), 0.0); // not even the edge memory changes
            }
        }
        struct Read {
            unsigned funcNo;
            double expected;
        };
        // Guards the table below, whose initialisers are evaluated for every row. Without it a
        // kNoArea row would look up a snapshot that does not exist and read from its empty data.
        // Attributes counts as unreadable because its codes are listed for 264 alone.
        const bool readable = row.area != kNoArea && row.area != static_cast<int>(Attributes);
        // The blocks are called with address 2, which counts from 1: byte offset 1 for 261, and
        // offset 4 for the 4-byte slots of 262 and 263. The integer is taken as unsigned and
        // rounded to float32, so large values lose their low bits.
        const Read reads[] = {
            {261, readable ? was(area, 1) : 0.0},
            {262, readable ? wasFloat(area, 4) : 0.0},
            {263, readable ? static_cast<double>(static_cast<float>(le::u32(before[area].data() + 4))) : 0.0},
        };
        for (const Read &r : reads) {
            SCOPED_TRACE(r.funcNo);
            lay();
            Element e = bench.element(1, r.funcNo).set(1, 1).set(2, row.code).set(3, 2).setOut(1, kUnread);
            e.call();
            EXPECT_EQ(e.out(1), row.takenBy(std::to_string(r.funcNo)) ? r.expected : kUnread);
            EXPECT_EQ(changedAreas(), Areas{});
        }
        {
            SCOPED_TRACE(264);
            lay();
            // Address 1 means offset 0 in an ordinary area. For a service code the code alone
            // selects the byte, so the same call has to land on the offset held in runSize.
            bench.element(1, 264).set(1, 1).set(2, 0xA5).set(3, row.code).set(4, 1).call();
            if (!row.takenBy("264")) {
                EXPECT_EQ(changedAreas(), Areas{});
            } else if (area == Attributes) {
                EXPECT_EQ(changedBytes(Attributes), Areas{row.runSize}); // the service's disable byte
                EXPECT_EQ(bench.area(Attributes)[row.runSize], 0xA5);
            } else {
                EXPECT_EQ(changedAreas(), Areas{area});
                EXPECT_EQ(changedBytes(area), Areas{0});
                EXPECT_EQ(bench.area(area)[0], 0xA5);
            }
        }
        struct Write {
            unsigned funcNo;
            double value;
            std::uint32_t stored;
        };
        // 265 stores the float32 bits of 2.5, and 266 stores 7 as a plain integer. Both write one
        // 4-byte slot, so byte 4 must keep its pattern.
        const Write writes[] = {{265, 2.5, 0x40200000u}, {266, 7, 7u}};
        for (const Write &w : writes) {
            SCOPED_TRACE(w.funcNo);
            lay();
            bench.element(1, w.funcNo).set(1, 1).set(2, w.value).set(3, row.code).set(4, 1).call();
            if (row.takenBy(std::to_string(w.funcNo))) {
                EXPECT_EQ(changedAreas(), Areas{area});
                EXPECT_EQ(le::u32(bench.area(area)), w.stored);
                EXPECT_EQ(bench.area(area)[4], was(area, 4));
            } else {
                EXPECT_EQ(changedAreas(), Areas{});
            }
        }
    }
}

TEST_F(AreaOps, CodesAreTakenAsEachBlockConvertsThem)
{
    // CopyAreaBlock compares exactly; the fills take the integer part; the single-value blocks the
    // low 16 bits of the unsigned integer part.
    struct Case {
        unsigned funcNo;
        double code;
        int area; // reached, or kNoArea
    };
    // Worked examples: 65536 + 10 keeps 10 in its low 16 bits, so 261 and 264 reach ByteMemory,
    // while 231 and 234 refuse it. 10.5 becomes 10 for all but 231, which finds no equal code.
    // 65536 + 50005 is still the service code 50005 for 264.
    const Case cases[] = {
        {231, 10.0, ByteMemory},   {231, 10.5, kNoArea},       {231, 65536 + 10, kNoArea},
        {234, 10.5, ByteMemory},   {234, 65536 + 10, kNoArea}, {234, -10, kNoArea},
        {261, 10.5, ByteMemory},   {261, 65536 + 10, ByteMemory},
        {264, 10.5, ByteMemory},   {264, 65536 + 10, ByteMemory}, {264, 65536 + 50005, Attributes},
        {264, 50005.5, Attributes}, {265, 11.9, RealMemory},   {265, 65536 + 11, RealMemory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.funcNo << " code " << c.code);
        lay();
        Element e = bench.element(1, c.funcNo);
        if (c.funcNo == 231) // byte 2 of ByteMemory onto byte 1
            e.set(1, 1).set(2, c.code).set(3, 1).set(4, 10).set(5, 0).set(6, 1);
        else if (c.funcNo == 261)
            e.set(1, 1).set(2, c.code).set(3, 1).setOut(1, -1);
        else
            e.set(1, 1).set(2, 9).set(3, c.code).set(4, 1).set(5, 1);
        e.call();
        if (c.funcNo == 261)
            EXPECT_EQ(e.out(1), c.area == kNoArea ? -1.0 : was(ByteMemory, 0));
        else if (c.area == kNoArea)
            EXPECT_EQ(changedAreas(), Areas{});
        else
            EXPECT_EQ(changedAreas(), Areas{static_cast<unsigned>(c.area)});
    }
}

// Each limit is tried from both sides, so a bound that is off by one byte in either direction
// fails a case. The refused cases also show that nothing is written partially: no area may change
// at all.
TEST_F(AreaOps, AccessesEndingAtAnAreasEndAreTakenAndOneBytePastAreRefused)
{
    struct Case {
        const char *what;
        unsigned funcNo;
        std::vector<std::pair<int, double>> inputs;
        bool taken;
    };
    // 231: In2 source code, In3 source start (from 0), In4 destination code, In5 destination start, In6 count.
    // 234..236: In3 code, In4 first (from 1), In5 count. 237: In4 code, In5 first slot, In6 ring length.
    // 261..263: In2 code, In3 address. 264..266: In3 code, In4 address.
    const Case cases[] = {
        {"copy source to ByteMemory's last byte", 231, {{2, 10}, {3, 499}, {4, 9}, {5, 0}, {6, 1}}, true},
        {"copy source a byte past ByteMemory", 231, {{2, 10}, {3, 499}, {4, 9}, {5, 0}, {6, 2}}, false},
        {"copy destination to RealMemory's last byte", 231, {{2, 10}, {3, 0}, {4, 11}, {5, 1999}, {6, 1}}, true},
        {"copy destination a byte past RealMemory", 231, {{2, 10}, {3, 0}, {4, 11}, {5, 2000}, {6, 1}}, false},
        {"copy of SystemStatus's last 2-byte element", 231, {{2, 6}, {3, 319}, {4, 11}, {5, 0}, {6, 1}}, true},
        {"copy of SystemStatus past its end", 231, {{2, 6}, {3, 319}, {4, 11}, {5, 0}, {6, 2}}, false},
        {"copy of all of RealImport", 231, {{2, 8}, {3, 0}, {4, 24}, {5, 0}, {6, 2000}}, true},
        {"copy of one element more than RealImport", 231, {{2, 8}, {3, 0}, {4, 24}, {5, 0}, {6, 2001}}, false},
        {"copy from a negative start", 231, {{2, 10}, {3, -1}, {4, 9}, {5, 0}, {6, 1}}, false},
        {"copy to a negative start", 231, {{2, 10}, {3, 0}, {4, 9}, {5, -1}, {6, 1}}, false},
        {"copy of no element", 231, {{2, 10}, {3, 0}, {4, 9}, {5, 0}, {6, 0}}, false},
        {"byte fill of the last byte", 234, {{3, 10}, {4, 500}, {5, 1}}, true},
        {"byte fill a byte past", 234, {{3, 10}, {4, 500}, {5, 2}}, false},
        {"byte fill from past the end", 234, {{3, 10}, {4, 501}, {5, 1}}, false},
        {"byte fill of the whole area", 234, {{3, 10}, {4, 1}, {5, 500}}, true},
        {"byte fill from byte 0", 234, {{3, 10}, {4, 0}, {5, 1}}, false},
        {"byte fill from byte 0.5 (truncates to offset 0)", 234, {{3, 10}, {4, 0.5}, {5, 1}}, true},
        {"real fill of the last slot", 235, {{3, 11}, {4, 500}, {5, 1}}, true},
        {"real fill of two slots from the last", 235, {{3, 11}, {4, 500}, {5, 2}}, false},
        {"real fill a byte past (slot 500.25)", 235, {{3, 11}, {4, 500.25}, {5, 1}}, false},
        {"real fill of the whole area", 235, {{3, 11}, {4, 1}, {5, 500}}, true},
        {"real fill of SystemStatus's last slot", 235, {{3, 6}, {4, 160}, {5, 1}}, true},
        {"real fill a byte past SystemStatus", 235, {{3, 6}, {4, 160.25}, {5, 1}}, false},
        {"int fill of the last slot", 236, {{3, 14}, {4, 2000}, {5, 1}}, true},
        {"int fill a byte past", 236, {{3, 14}, {4, 2000.25}, {5, 1}}, false},
        {"ring ending at RealVariables' end", 237, {{1, 1}, {4, 13}, {5, 1996}, {6, 5}}, true},
        {"ring a slot longer", 237, {{1, 1}, {4, 13}, {5, 1996}, {6, 6}}, false},
        {"ring a byte past", 237, {{1, 1}, {4, 13}, {5, 1996.25}, {6, 5}}, false},
        {"ring over the whole area", 237, {{1, 1}, {4, 26}, {5, 1}, {6, 2000}}, true},
        {"ring of one slot more than the area", 237, {{1, 1}, {4, 26}, {5, 1}, {6, 2001}}, false},
        {"read of ByteMemory's last byte", 261, {{2, 10}, {3, 500}}, true},
        {"read past ByteMemory", 261, {{2, 10}, {3, 501}}, false},
        {"read of DiImage's last byte", 261, {{2, 1}, {3, 240}}, true},
        {"read past DiImage", 261, {{2, 1}, {3, 241}}, false},
        {"read of RealMemory's last slot", 262, {{2, 11}, {3, 500}}, true},
        {"read a byte past RealMemory", 262, {{2, 11}, {3, 500.25}}, false},
        {"read of SystemStatus's last slot", 262, {{2, 6}, {3, 160}}, true},
        {"read a byte past SystemStatus", 262, {{2, 6}, {3, 160.25}}, false},
        {"read of IntVariables' last slot", 263, {{2, 27}, {3, 2000}}, true},
        {"read a byte past IntVariables", 263, {{2, 27}, {3, 2000.25}}, false},
        {"write of ByteMemory's last byte", 264, {{3, 10}, {4, 500}}, true},
        {"write past ByteMemory", 264, {{3, 10}, {4, 501}}, false},
        {"write of DoImage's last byte", 264, {{3, 21}, {4, 160}}, true},
        {"write past DoImage", 264, {{3, 21}, {4, 161}}, false},
        {"write of RealMemory's last slot", 265, {{3, 11}, {4, 500}}, true},
        {"write a byte past RealMemory", 265, {{3, 11}, {4, 500.25}}, false},
        {"write of IntVariables' last slot", 266, {{3, 14}, {4, 2000}}, true},
        {"write a byte past IntVariables", 266, {{3, 14}, {4, 2000.25}}, false},
    };
    constexpr double kUnread = -1234.5;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lay();
        // In1 = 1 and In2 = 77 are defaults, and the case's own inputs are set after them. In2
        // stays the value to write for the fills, the ring and the writes, but is replaced by the
        // code for 231 and 261 to 263.
        Element e = bench.element(1, c.funcNo, c.funcNo == 237 ? 2 : 1).set(1, 1).set(2, 77);
        e.setOut(1, kUnread);
        for (const auto &in : c.inputs)
            e.set(in.first, in.second);
        e.call();
        // The blocks report a refusal differently. The copy and the fills raise Out2, the ring
        // leaves its edge memory at 0, the reads leave Out1 as it was, and the single-value writes
        // show it only by the unchanged area.
        switch (c.funcNo) {
        case 231:
        case 234:
        case 235:
        case 236:
            EXPECT_EQ(e.out(2), c.taken ? 0.0 : 1.0);
            EXPECT_EQ(changedAreas().empty(), !c.taken);
            break;
        case 237:
            EXPECT_EQ(e.state(1), c.taken ? 1.0 : 0.0);
            EXPECT_EQ(changedAreas().empty(), !c.taken);
            break;
        case 261:
        case 262:
        case 263:
            EXPECT_EQ(e.out(1) != kUnread, c.taken);
            break;
        default:
            EXPECT_EQ(changedAreas().empty(), !c.taken);
        }
    }
}

TEST_F(AreaOps, CopyAreaBlockCopiesOverlappingRunsAsThroughABuffer)
{
    struct Case {
        const char *what;
        double code, from, to, count;
        std::vector<unsigned char> expected; // the first bytes of the area afterwards
    };
    // Each byte starts as its own offset, so the expected lists can be read as source offsets.
    // Forward by 2 moves bytes 0 to 4 onto 2 to 6; a simple ascending loop would read bytes it had
    // just overwritten and repeat 0, 1. The backward cases catch the same mistake in a descending
    // loop.
    const Case cases[] = {
        {"forward by 2 bytes", 10, 0, 2, 5, {0, 1, 0, 1, 2, 3, 4, 7, 8, 9}},
        {"backward by 2 bytes", 10, 2, 0, 5, {2, 3, 4, 5, 6, 5, 6, 7, 8, 9}},
        {"forward by one 4-byte element", 11, 0, 1, 2, {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7}},
        {"backward by one 2-byte element", 6, 1, 0, 3, {2, 3, 4, 5, 6, 7, 6, 7, 8, 9}},
        {"onto itself", 10, 3, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned area = c.code == 10 ? ByteMemory : c.code == 11 ? RealMemory : SystemStatus;
        // Numbers only the first 16 bytes, which is enough because the longest expected run is 12
        // bytes.
        for (unsigned i = 0; i < 16; ++i)
            bench.area(area)[i] = static_cast<unsigned char>(i);
        Element e = bench.element(1, 231).set(1, 1).set(2, c.code).set(3, c.from).set(4, c.code).set(5, c.to);
        e.set(6, c.count);
        e.call();
        EXPECT_EQ(e.out(2), 0.0);
        EXPECT_EQ(std::vector<unsigned char>(bench.area(area), bench.area(area) + c.expected.size()), c.expected);
    }

    // BoolMemory into RealMemory: the destination start counts in the source's 1-byte elements.
    lay();
    bench.element(1, 231).set(1, 1).set(2, 9).set(3, 0).set(4, 11).set(5, 3).set(6, 2).call();
    // Start 3 is byte 3 of RealMemory, not slot 3 at byte 12. Two source elements therefore change
    // just bytes 3 and 4, in the middle of the first float slot.
    EXPECT_EQ(changedBytes(RealMemory), span(3, 2));
    EXPECT_EQ(bench.area(RealMemory)[3], was(BoolMemory, 0));
    EXPECT_EQ(bench.area(RealMemory)[4], was(BoolMemory, 1));
    // SystemStatus copies 2 bytes per element.
    lay();
    bench.element(1, 231).set(1, 1).set(2, 6).set(3, 1).set(4, 10).set(5, 1).set(6, 3).call();
    // Start 1 is byte 2 on both sides, because the 2-byte source element also scales the
    // destination start. Three elements make 6 bytes, offsets 2 to 7.
    EXPECT_EQ(changedBytes(ByteMemory), span(2, 6));
    EXPECT_EQ(0, std::memcmp(bench.area(ByteMemory) + 2, before[SystemStatus].data() + 2, 6));
}

TEST_F(AreaOps, CopyAreaBlockFlagsBadCodesEvenWhenOffAndCountsItsCopies)
{
    struct Case {
        const char *what;
        double enable, source, destination, out2Before, out2After;
        bool copied;
    };
    // While off, the block can raise Out2 for a bad code but does not clear it for good ones; a
    // copy clears it. The check while off is looser than the lookup while on: 20.5 passes the
    // first and fails the second. Enabling goes by the integer part of In1, so 1.9 is on and 2 is
    // off.
    const Case cases[] = {
        {"off, source code 16", 0, 16, 10, 0, 1, false},
        {"off, destination code 28", 0, 10, 28, 0, 1, false},
        {"off, valid codes: the flag holds at 0", 0, 10, 9, 0, 0, false},
        {"off, valid codes: the flag holds at 1", 0, 10, 9, 1, 1, false},
        {"off, code 20.5 lies in a code range but names no area", 0, 20.5, 9, 0, 0, false},
        {"on, code 1.5 names no area", 1, 1.5, 9, 0, 1, false},
        {"on, code 20.5 names no area", 1, 20.5, 9, 0, 1, false},
        {"on with In1 = 1.9 (integer part 1)", 1.9, 10, 9, 1, 0, true},
        {"off with In1 = 2", 2, 10, 9, 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lay();
        Element e = bench.element(1, 231).set(1, c.enable).set(2, c.source).set(3, 0).set(4, c.destination);
        // Out1 starts at 5, so a copy shows as 6, and a refused or disabled call must leave 5.
        e.set(5, 0).set(6, 1).setOut(2, c.out2Before).setOut(1, 5).call();
        EXPECT_EQ(e.out(2), c.out2After);
        EXPECT_EQ(e.out(1), c.copied ? 6.0 : 5.0);
        EXPECT_EQ(changedAreas().empty(), !c.copied);
    }

    struct Count {
        Kind kind;
        double before, after;
    };
    // The integer part of Out1 plus one, back to 1 past 100000000.
    const Count counts[] = {{Kind::Int, 99999999, 100000000}, {Kind::Int, 100000000, 1}, {Kind::Real, 41.7, 42}};
    for (const Count &c : counts) {
        SCOPED_TRACE(c.before);
        Element e = bench.element(1, 231).output(1, c.kind).set(1, 1).set(2, 10).set(3, 0).set(4, 9).set(5, 0);
        e.set(6, 1);
        e.setOut(1, c.before).call();
        EXPECT_EQ(e.out(1), c.after);
    }
}

// Unlike the copy block, which holds its flag while off, a fill block sets Out2 to 1 even when it
// is merely disabled. An Out2 of 1 here therefore does not by itself mean a bad code or range.
TEST_F(AreaOps, FillBlocksCountTheirFillsAndShowAnErrorWheneverTheyDoNotFill)
{
    struct Case {
        const char *what;
        unsigned funcNo;
        double enable, value, code, first, count;
        unsigned offset;                      // first byte written
        std::vector<unsigned char> expected;  // the bytes written from there (empty: no fill)
    };
    // Traced examples: 300 is 256 + 44, so byte 44 is stored; enable 257 is 256 + 1 and counts as
    // on for 234; slot 1.5 starts at (1.5 - 1) * 4 = byte 2; 1e10 is beyond the signed 32-bit
    // range and becomes 2147483647, stored as ff ff ff 7f.
    const Case cases[] = {
        {"-1 fills bytes of 255", 234, 1, -1, 10, 3, 2, 2, {255, 255}},
        {"300 keeps its low 8 bits", 234, 1, 300, 10, 1, 1, 0, {44}},
        {"enable 257 has the low 8 bits 1", 234, 257, 7, 9, 1, 3, 0, {7, 7, 7}},
        {"enable 2", 234, 2, 7, 9, 1, 3, 0, {}},
        {"off", 234, 0, 7, 9, 1, 3, 0, {}},
        {"real fill from slot 1.5 starts at byte 2", 235, 1, 1.0, 11, 1.5, 2, 2, {0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f}},
        {"real fill of SystemStatus as float32 slots", 235, 1, -2.0, 6, 2, 1, 4, {0, 0, 0, 0xc0}},
        {"real fill off", 235, 0, 1.0, 11, 1, 1, 0, {}},
        {"int fill stores the signed value", 236, 1, -5, 27, 2, 2, 4, {0xfb, 0xff, 0xff, 0xff, 0xfb, 0xff, 0xff, 0xff}},
        {"int fill saturates", 236, 1, 1e10, 14, 1, 1, 0, {0xff, 0xff, 0xff, 0x7f}},
        {"int fill from slot 1.5", 236, 1, 1, 14, 1.5, 1, 2, {1, 0, 0, 0}},
        {"int fill off", 236, 0, 1, 14, 1, 1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lay();
        Element e = bench.element(1, c.funcNo).set(1, c.enable).set(2, c.value).set(3, c.code).set(4, c.first);
        e.set(5, c.count).setOut(1, 5).setOut(2, 0.5).call();
        const bool filled = !c.expected.empty();
        EXPECT_EQ(e.out(1), filled ? 6.0 : 5.0);
        EXPECT_EQ(e.out(2), filled ? 0.0 : 1.0);
        // Maps the codes used in the cases to their areas. Codes 14 and 27 both fall through to
        // IntVariables, so a case with any other code needs a branch here.
        const unsigned area = c.code == 10 ? ByteMemory : c.code == 9 ? BoolMemory : c.code == 11 ? RealMemory
                            : c.code == 6 ? SystemStatus : IntVariables;
        if (filled) {
            EXPECT_EQ(bytesAt(area, c.offset, c.expected.size()), c.expected);
            EXPECT_EQ(changedBytes(area).front(), c.offset);
            // An upper limit and not an equality, because a written byte may happen to equal the
            // pattern and then does not count as changed.
            EXPECT_LE(changedBytes(area).back(), c.offset + c.expected.size() - 1);
        } else {
            EXPECT_EQ(changedAreas(), Areas{});
        }
    }

    // A count of 0 or less fills nothing and still counts as a fill; the counter does not wrap.
    for (unsigned funcNo : {234u, 235u, 236u}) {
        // Here the fills differ from the copy block twice: 231 refuses a count of 0 and raises its
        // flag, while a fill accepts it, clears Out2 and counts. The counter also runs on to
        // 100000001 where the copy counter would return to 1.
        for (double count : {0.0, -3.0}) {
            SCOPED_TRACE(testing::Message() << funcNo << " count " << count);
            lay();
            Element e = bench.element(1, funcNo).output(1, Kind::Int).set(1, 1).set(2, 1);
            e.set(3, funcNo == 234 ? 10 : funcNo == 235 ? 11 : 14).set(4, 1).set(5, count);
            e.setOut(1, 100000000).setOut(2, 1).call();
            EXPECT_EQ(e.out(1), 100000001.0);
            EXPECT_EQ(e.out(2), 0.0);
            EXPECT_EQ(changedAreas(), Areas{});
        }
    }
}

// Follows one element through many calls, so each section depends on the ring, the outputs and the
// states left by the one before it. The order of the sections must stay as it is.
TEST_F(AreaOps, SampleRingKeepsExtremesSinceTheLastFillAndTheMeanOfAllSlots)
{
    // A ring of 5 slots from slot 101 of RealVariables (byte 400), showing ring slot 2.
    Element e = bench.element(1, 237, 2).set(3, 2).set(4, 13).set(5, 101).set(6, 5);
    // Takes a ring index from 0 and adds the first slot, so ring(0) is slot 101 of RealVariables
    // and ring(4) is slot 105.
    auto ring = [this](unsigned i) { return bench.real(RealVariables, 101 + i); };
    // Produces one rising edge. The second call with In1 = 0 resets the edge memory; without it
    // the next trigger would look like a held input and store nothing.
    auto trigger = [&e](double sample) {
        e.set(2, sample).set(1, 1).call();
        e.set(1, 0).call();
    };

    // Before any fill the slots hold 0, and the mean takes all five.
    trigger(10);
    EXPECT_EQ(ring(0), 10.0);
    // One sample of 10 and four slots at 0 give a mean of 10 / 5 = 2: the divisor is the ring
    // length, not the number of samples taken. state(2) is the number of the slot written last,
    // here 1.
    EXPECT_EQ(e.out(3), 2.0);
    EXPECT_EQ(e.state(2), 1.0);

    // A fill sets every slot and all four outputs and starts over at slot 1.
    e.set(7, 1).set(2, 10).call();
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(ring(i), 10.0);
    for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(e.out(j), 10.0);
    EXPECT_EQ(e.state(2), 0.0);
    e.set(7, 0);

    struct Step {
        double sample;
        double ring[5], max, min, mean, shown, next;
    };
    // The fill value 10 counts for the extremes and the mean: after 12 the minimum is 10 and the
    // mean is (12 + 4 * 10) / 5 = 10.4. In the last step 8 replaces 7 in slot 2, the mean becomes
    // 63 / 5 = 12.6 and Out4 shows 8, but the minimum stays 7 because it is not worked out from
    // the slots again.
    const Step steps[] = {
        {12, {12, 10, 10, 10, 10}, 12, 10, 10.4, 10, 1},
        {7, {12, 7, 10, 10, 10}, 12, 7, 9.8, 7, 2},
        {15, {12, 7, 15, 10, 10}, 15, 7, 10.8, 7, 3},
        {9, {12, 7, 15, 9, 10}, 15, 7, 10.6, 7, 4},
        {11, {12, 7, 15, 9, 11}, 15, 7, 10.8, 7, 5},
        {20, {20, 7, 15, 9, 11}, 20, 7, 12.4, 7, 1},   // the sixth sample overwrites slot 1
        {8, {20, 8, 15, 9, 11}, 20, 7, 12.6, 8, 2},    // 7 has left the ring, the minimum stays
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.sample);
        trigger(s.sample);
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(ring(i), s.ring[i]) << "slot " << i + 1;
        EXPECT_EQ(e.out(1), s.max);
        EXPECT_EQ(e.out(2), s.min);
        // The mean arrives rounded to float32. 10.4 has no exact binary form, so the expected
        // value is rounded the same way before an exact comparison.
        EXPECT_EQ(e.out(3), static_cast<double>(static_cast<float>(s.mean)));
        EXPECT_EQ(e.out(4), s.shown);
        EXPECT_EQ(e.state(2), s.next);
    }

    // A held trigger stores one sample only.
    e.set(2, 30).set(1, 1).call();
    e.set(2, 31).call();
    e.set(2, 32).call();
    EXPECT_EQ(ring(2), 30.0);
    EXPECT_EQ(ring(3), 9.0);
    EXPECT_EQ(e.state(2), 3.0);
    e.set(1, 0).call();

    // A ring length of 0: neither a fill nor an edge changes anything but the edge memory.
    lay();
    const double outs[] = {e.out(1), e.out(2), e.out(3), e.out(4)};
    // Fill and edge arrive together first; then In1 drops and rises again with the fill off, so
    // the edge is tried alone as well. The edge memory follows In1 here, whereas a bad code or a
    // ring that is too long leaves it at 0.
    e.set(6, 0).set(7, 1).set(1, 1).set(2, 99).call();
    EXPECT_EQ(e.state(1), 1.0);
    e.set(7, 0).set(1, 0).call();
    e.set(1, 1).call();
    EXPECT_EQ(changedAreas(), Areas{});
    for (int j = 1; j <= 4; ++j)
        EXPECT_EQ(e.out(j), outs[j - 1]);
    EXPECT_EQ(e.state(2), 3.0);
    EXPECT_EQ(e.state(1), 1.0);
}

TEST_F(AreaOps, SingleValueBlocksConvertAddressesAndValues)
{
    lay();
    // Planted after lay(), which would overwrite them. The read cases below do not lay the pattern
    // again, so both values last through the whole loop.
    bench.setInteger(IntVariables, 3, -5);
    bench.setReal(SystemStatus, 2, 6.5);
    struct Read {
        const char *what;
        unsigned funcNo;
        double enable, code, address, expected;
    };
    // Address 0 is accepted here and reads the same byte as address 1, while a byte fill refuses
    // first = 0. 65537 keeps 1 in its low 16 bits. -5 is read as 4294967291, which rounds to
    // 4294967296 as a float32. The enable must equal 1 exactly, unlike the integer part that 231
    // uses.
    const Read reads[] = {
        {"address 0 reads the first byte", 261, 1, 10, 0, static_cast<double>(was(ByteMemory, 0))},
        {"address 1", 261, 1, 10, 1, static_cast<double>(was(ByteMemory, 0))},
        {"address 65537 wraps to the first byte", 261, 1, 10, 65537, static_cast<double>(was(ByteMemory, 0))},
        {"enable 1.5 is not 1", 261, 1.5, 10, 1, -1},
        {"SystemStatus as a float32 slot", 262, 1, 6, 2, 6.5},
        {"-5 reads unsigned", 263, 1, 14, 3, static_cast<double>(static_cast<float>(4294967291.0))},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.what);
        Element e = bench.element(1, r.funcNo).set(1, r.enable).set(2, r.code).set(3, r.address).setOut(1, -1);
        EXPECT_EQ(e.call().out(1), r.expected);
    }

    struct Write {
        const char *what;
        unsigned funcNo;
        double enable, value, code, address;
        unsigned area, offset;
        std::vector<unsigned char> expected; // empty: nothing written
    };
    // Negative values differ from the fills: 264 and 266 write 0 for -1, where 234 stores 255 and
    // 236 keeps the sign. 3e9 is 0xB2D05E00, stored low byte first. Slot 1.25 starts at (1.25 - 1)
    // * 4 = byte 1. For the service codes the offset is the disable byte from the code table,
    // whatever the address says.
    const Write writes[] = {
        {"-1 writes 0", 264, 1, -1, 10, 1, ByteMemory, 0, {0}},
        {"300 writes 44", 264, 1, 300, 10, 2, ByteMemory, 1, {44}},
        {"enable 0.999", 264, 0.999, 1, 10, 1, ByteMemory, 0, {}},
        {"service K disabled, the address ignored", 264, 1, 1, 50005, 70000, Attributes, 123, {1}},
        {"service B disabled", 264, 1, 1, 50001, 0, Attributes, 114, {1}},
        {"0.1 as the nearest float32", 265, 1, 0.1, 13, 2, RealVariables, 4, {0xcd, 0xcc, 0xcc, 0x3d}},
        {"real slot 1.25 starts at byte 1", 265, 1, 1.0, 13, 1.25, RealVariables, 1, {0, 0, 0x80, 0x3f}},
        {"a negative int writes 0", 266, 1, -1, 14, 1, IntVariables, 0, {0, 0, 0, 0}},
        {"an int above 2^31 is written unsigned", 266, 1, 3e9, 27, 1, IntVariables, 0, {0x00, 0x5e, 0xd0, 0xb2}},
        {"int enable 2", 266, 2, 5, 27, 1, IntVariables, 0, {}},
    };
    for (const Write &w : writes) {
        SCOPED_TRACE(w.what);
        lay();
        Element e = bench.element(1, w.funcNo);
        e.set(1, w.enable).set(2, w.value).set(3, w.code).set(4, w.address).call();
        // An empty list stands for a disabled write, and then no area at all may change; the area
        // and offset of such a case are not used.
        if (w.expected.empty()) {
            EXPECT_EQ(changedAreas(), Areas{});
        } else {
            EXPECT_EQ(changedAreas(), Areas{w.area});
            EXPECT_EQ(bytesAt(w.area, w.offset, w.expected.size()), w.expected);
        }
    }
}
