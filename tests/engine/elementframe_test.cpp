// The element call path: what the frame holds before a block runs and what the records hold after.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

using namespace station;

namespace {

// Elements with function number 900 run a plug-in that copies its frame to the start of Spare28
// and applies an edit list kept further on in the same area. A test sets up records through the
// bench, stores the list with edits(), runs call(), then reads what was loaded through seen() and
// what was stored through the element's accessors. The order matters: edits() has to come before
// call(), and seen() shows the latest recorded call. The closing conversion test works on plain
// buffers and needs no bench.
constexpr unsigned kRecorder = 900;

// One write into the frame at a byte offset within TIOWFO. The value is a double even for 16-bit
// fields; edits() narrows it.
struct Edit {
    std::size_t offset;
    double value;
};

// Numbers are one-based as on the element, and slots are 8 bytes apart: outputAt(3) is 16 bytes
// past the first output.
std::size_t outputAt(int j) { return offsetof(TIOWFO, output) + 8 * (j - 1); }
std::size_t forceAt(int j) { return offsetof(TIOWFO, forceValue) + 8 * (j - 1); }
std::size_t stateAt(int s) { return offsetof(TIOWFO, state) + 8 * (s - 1); }
std::size_t statusAt(int r) { return offsetof(TIOWFO, status) + 2 * (r - 1); }

class ElementFrame : public ::testing::Test {
protected:
    // The assertion is fatal, so a test body is not run when the plug-in cannot be loaded.
    void SetUp() override { ASSERT_TRUE(bench.engine().loadPlugin(kRecorder, QStringLiteral(TEST_PROGRAM_DIR))); }

    // The recorder plug-in writes these into the frame during its call.
    void edits(const std::vector<Edit> &list)
    {
        // The list starts 65536 bytes in, clear of the recorded frame: a 32-bit count, then
        // 12-byte entries of offset and value. Entry 1 has its offset at byte 16 and its value at
        // byte 20.
        unsigned char *e = bench.area(Spare28) + 65536;
        le::putU32(e, static_cast<std::uint32_t>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            le::putU32(e + 4 + 12 * i, static_cast<std::uint32_t>(list[i].offset));
            // Fields from dt up to linked take two bytes, so the value is narrowed; the other six
            // bytes of the entry keep their old contents.
            if (list[i].offset >= offsetof(TIOWFO, dt) && list[i].offset < offsetof(TIOWFO, linked)) {
                le::putU16(e + 8 + 12 * i, static_cast<std::uint16_t>(list[i].value));
            } else {
                // Copying bytes keeps a NaN intact and does not need the 12-byte entries to be
                // aligned for a double.
                std::memcpy(e + 8 + 12 * i, &list[i].value, 8);
            }
        }
    }
    // The frame as the plug-in saw it.
    TIOWFO seen()
    {
        // Returned by value, so a later call does not alter a frame the test still holds.
        TIOWFO f;
        std::memcpy(&f, bench.engine().area(Spare28), sizeof f);
        return f;
    }

    BlockBench bench;
};

} // namespace

TEST_F(ElementFrame, OutputsAreStoredInTheirStorageForms)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Kind kind;
        double written;
        double stored;
    };
    // Booleans drop the fraction before the test for zero, so -0.7 gives 0 and 1.5 gives 1.
    // Integers also truncate and saturate symmetrically, which turns -2147483648 into -2147483647.
    // NaN becomes 0 in both kinds, while a real too large for float32 becomes infinity.
    const Case cases[] = {
        {Kind::Bool, 0.5, 0.0}, {Kind::Bool, -0.7, 0.0}, {Kind::Bool, 1.0, 1.0}, {Kind::Bool, 1.5, 1.0},
        {Kind::Bool, 2.5, 1.0}, {Kind::Bool, -1.0, 1.0}, {Kind::Bool, -3.0, 1.0}, {Kind::Bool, nan, 0.0},
        {Kind::Int, -3.0e9, -2147483647.0}, {Kind::Int, -2147483648.0, -2147483647.0},
        {Kind::Int, 3.0e9, 2147483647.0}, {Kind::Int, nan, 0.0}, {Kind::Int, -7.9, -7.0},
        {Kind::Real, 1.0e40, std::numeric_limits<double>::infinity()},
        {Kind::Real, -1.0e40, -std::numeric_limits<double>::infinity()},
        {Kind::Real, 0.1, static_cast<double>(0.1f)},
    };
    for (const Case &c : cases) {
        Element e = bench.element(10, kRecorder).output(1, c.kind).output(2, c.kind);
        // The force value goes through the same conversion as its output, so one expected number
        // serves all three checks.
        edits({{outputAt(1), c.written}, {outputAt(2), c.written}, {forceAt(1), c.written}});
        e.call();
        EXPECT_EQ(e.out(1), c.stored) << static_cast<int>(c.kind) << " " << c.written;
        EXPECT_EQ(e.out(2), c.stored) << static_cast<int>(c.kind) << " " << c.written;
        EXPECT_EQ(e.force(1), c.stored) << static_cast<int>(c.kind) << " " << c.written;
    }
}

TEST_F(ElementFrame, ConstantInputsReadByTheirStorageForms)
{
    Element e = bench.element(3, kRecorder);
    e.input(1, Kind::Bool).input(2, Kind::Bool).input(3, Kind::Bool).input(4, Kind::Int).input(5, Kind::Real);
    unsigned char *r = e.record();
    le::putF32(r + rec::input + 0, 0.5f);
    // A boolean input is judged by its bits: 0x80000000 is non-zero and reads as 1, although -0.0f
    // compares equal to zero.
    le::putF32(r + rec::input + 4, -0.0f); // sign bit only
    le::putU32(r + rec::input + 8, 0);
    le::putI32(r + rec::input + 12, -5);
    le::putF32(r + rec::input + 16, 0.1f);
    le::putI32(r + rec::input + 20, 1065353216); // float 1.0 read as float32 (the default kind)
    // Storing an empty list sets the count to 0, so the plug-in leaves the loaded frame as it is.
    edits({});
    e.call(250);
    const TIOWFO f = seen();
    EXPECT_EQ(f.input[0], 1.0);
    EXPECT_EQ(f.input[1], 1.0);
    EXPECT_EQ(f.input[2], 0.0);
    EXPECT_EQ(f.input[3], -5.0);
    EXPECT_EQ(f.input[4], static_cast<double>(0.1f));
    EXPECT_EQ(f.input[5], 1.0);
    EXPECT_EQ(f.dt, 250);
    // The offset is in bytes from the table start: element 3 begins at (3 - 1) * 72 = 144.
    EXPECT_EQ(f.elemOffset, 2u * 72u);
    // Entries of records the element lacks are zero, not stack leftovers.
    for (int i = 6; i < 60; ++i)
        ASSERT_EQ(f.input[i], 0.0) << i;
    EXPECT_EQ(f.status[1], 0);
}

TEST_F(ElementFrame, LinksReadTheSourceAsItStoresIt)
{
    // Function number 0 runs nothing, so the sources only hold the values given here.
    Element boolSource = bench.element(1, 0).output(1, Kind::Bool).output(2, Kind::Int).setOut(1, 1.0).setOut(2, -42.0);
    Element realSource = bench.element(2, 0).setOut(1, 2.5).setOut(2, 0.25);
    Element e = bench.element(9999, kRecorder).output(1, Kind::Real);
    e.input(1, Kind::Bool).input(2, Kind::Bool); // a linked input's own bits make no difference
    e.link(1, boolSource, 1).link(2, boolSource, 2).link(3, realSource, 1).link(4, realSource, 2);
    // Byte 132 is inside record 2 but before its outputs. A link refused like this reads as 0, yet
    // still counts as linked.
    e.linkRaw(5, (2 - 1) * 72 + 60);            // not an output
    e.linkRaw(6, 720000 + 64);                  // beyond the table
    edits({{outputAt(1), 11.0}});
    e.call();
    TIOWFO f = seen();
    EXPECT_EQ(f.input[0], 1.0);
    EXPECT_EQ(f.input[1], -42.0);
    EXPECT_EQ(f.input[2], 2.5);
    EXPECT_EQ(f.input[3], 0.25);
    EXPECT_EQ(f.input[4], 0.0);
    EXPECT_EQ(f.input[5], 0.0);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(f.linked[k], 1) << k;

    // An element linked to its own output1 reads what its previous call stored.
    e.link(1, e, 1);
    // Inputs are loaded before outputs are stored, so this call sees the 11 left by the last one
    // and then replaces it with 12.
    edits({{outputAt(1), 12.0}});
    e.call();
    EXPECT_EQ(seen().input[0], 11.0);
    EXPECT_EQ(e.out(1), 12.0);
}

TEST_F(ElementFrame, ChainsLoadAndStoreAtMostTenRecords)
{
    // The counts cover one record, a partly filled frame, exactly the limit of ten, and two
    // records beyond it.
    for (unsigned records : {1u, 6u, 10u, 12u}) {
        SCOPED_TRACE(records);
        Element e = bench.element(100, kRecorder, records);
        for (unsigned r = 1; r <= records; ++r) {
            // A record adds six inputs and two states, so record 3 starts at input 13 and state 5.
            e.set(static_cast<int>(6 * (r - 1) + 1), r);
            e.setState(static_cast<int>(2 * r - 1), 100.0 + r);
        }
        std::vector<Edit> list;
        // Twenty outputs fill ten records. In a shorter chain the surplus edits have no record to
        // be stored in.
        for (int j = 1; j <= 20; ++j)
            list.push_back({outputAt(j), 1000.0 + j});
        edits(list);
        e.call();
        const TIOWFO f = seen();
        const unsigned loaded = records < 10 ? records : 10;
        for (unsigned r = 1; r <= 10; ++r) {
            EXPECT_EQ(f.input[6 * (r - 1)], r <= loaded ? static_cast<double>(r) : 0.0) << r;
            EXPECT_EQ(f.state[2 * (r - 1)], r <= loaded ? 100.0 + r : 0.0) << r;
        }
        for (unsigned r = 1; r <= loaded; ++r)
            EXPECT_EQ(e.out(static_cast<int>(2 * r)), 1000.0 + 2 * r) << r;
        // Records 11 and 12 are neither loaded nor stored: their outputs stay 0 and their states
        // keep 111 and 112.
        for (unsigned r = 11; r <= records; ++r) {
            EXPECT_EQ(le::f32(e.record(static_cast<int>(r)) + rec::output1), 0.0f) << r;
            EXPECT_EQ(e.state(static_cast<int>(2 * r - 1)), 100.0 + r) << r;
        }
    }
}

TEST_F(ElementFrame, ForcingWinsAfterTheCall)
{
    // No force bit is set before the call. The status is examined afterwards, so the bit the block
    // sets itself already makes 3.0 replace the 7.0 it computed.
    Element e = bench.element(5, kRecorder).output(2, Kind::Bool).setForce(1, 3.0);
    // The block forces output 1 itself and computes 7; output 2 gets a force value of 3.9.
    edits({{statusAt(1), 1 | 8}, {outputAt(1), 7.0}, {forceAt(2), 3.9}});
    e.call();
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(e.status(), 9);
    EXPECT_EQ(e.force(2), 1.0);

    // Forcing of output 2 on a continuation record.
    Element chained = bench.element(20, kRecorder, 2).setForce(4, -6.0).setStatus(2, 2);
    // Output 4 is the second output of record 2, so that record's own status word decides, and its
    // -6 beats the computed 5.
    edits({{outputAt(4), 5.0}});
    chained.call();
    EXPECT_EQ(chained.out(4), -6.0);
}

TEST_F(ElementFrame, AnElementWithoutPluginIsStillStoredBackAndCounted)
{
    // No plug-in is loaded for 901, but the number is in range, so conversion, forcing and
    // counting still take place.
    Element e = bench.element(7, 901).output(1, Kind::Bool).output(2, Kind::Int).setForce(2, 4.0).setStatus(2);
    le::putF32(e.record() + rec::output1, 0.5f); // not a stored form of a boolean
    e.setOut(2, 9.0);
    const std::uint32_t before = bench.engine().CalcFunNo;
    e.call();
    EXPECT_EQ(bench.engine().CalcFunNo, before + 1);
    EXPECT_EQ(le::i32(e.record() + rec::output1), 1); // 0.5f as int32 bits is non-zero
    EXPECT_EQ(e.out(2), 4.0);

    // Free and out-of-range function numbers run nothing and are not counted.
    for (unsigned funcNo : {0u, 1025u}) {
        // Forcing is armed on purpose: had the record been stored back, output 1 would read 1.0
        // instead of 2.0.
        Element none = bench.element(8, funcNo).setForce(1, 1.0).setStatus(1).setOut(1, 2.0);
        none.call();
        EXPECT_EQ(none.out(1), 2.0);
    }
    EXPECT_EQ(bench.engine().CalcFunNo, before + 1);
}

TEST_F(ElementFrame, StatesKeepFloat32Precision)
{
    // 16777216 is 2 to the power 24, where float32 stops holding each integer; 16777217 rounds
    // back to it.
    Element e = bench.element(30, kRecorder).setState(1, 16777216.0);
    edits({{stateAt(1), 16777217.0}, {stateAt(2), 0.1}});
    e.call();
    EXPECT_EQ(e.state(1), 16777216.0);
    EXPECT_EQ(e.state(2), static_cast<double>(0.1f));
}

TEST(ElementConversions, BitsAndFloatArrays)
{
    EXPECT_EQ(EngineCore::WordToBit(0x8001, 0), 1);
    EXPECT_EQ(EngineCore::WordToBit(0x8001, 15), 1);
    EXPECT_EQ(EngineCore::WordToBit(0x8001, 1), 0);
    // Bit numbers outside 0 to 15 give 0; 32 would expose a shift count that wraps round to bit 0.
    EXPECT_EQ(EngineCore::WordToBit(0xffff, 16), 0);
    EXPECT_EQ(EngineCore::WordToBit(0xffff, 32), 0);
    EXPECT_EQ(EngineCore::WordToBit(0xffff, -1), 0);

    const double doubles[3] = {1.5, 1.0e40, 0.1};
    // The extra byte puts the floats at an odd address, so both conversions have to cope with
    // unaligned data.
    unsigned char floats[13] = {};
    EngineCore::DoubleToFloatData(floats + 1, reinterpret_cast<const unsigned char *>(doubles), 3);
    EXPECT_EQ(le::f32(floats + 1), 1.5f);
    EXPECT_TRUE(std::isinf(le::f32(floats + 5)));
    EXPECT_EQ(le::f32(floats + 9), 0.1f);
    EngineCore::DoubleToFloatData(floats, reinterpret_cast<const unsigned char *>(doubles), 0);
    EXPECT_EQ(floats[0], 0);

    double back[3] = {};
    EngineCore::FloatToDoubleData(reinterpret_cast<unsigned char *>(back), floats + 1, 3);
    EXPECT_EQ(back[0], 1.5);
    EXPECT_EQ(back[2], static_cast<double>(0.1f));
}
