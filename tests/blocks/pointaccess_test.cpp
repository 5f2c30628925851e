// Point readers and writers: the point pointNo names, the limits of each block, forcing.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace station;

namespace {

// Drives the blocks that move one value between an element and a point of a data area, including
// the forcing of analog inputs and of outputs. The tests load a block's plug-in into a bench,
// plant values in an area, call an element and compare its outputs or the area's bytes. Points
// count from 1, and put and get turn a point number into a byte address by the width of its form.
// Marker values placed beforehand tell a zero that was written from a value left alone.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

enum class Form { U8, U16, I32, F32 };

unsigned width(Form f) { return f == Form::U8 ? 1 : f == Form::U16 ? 2 : 4; }

// Nothing checks the range here: p must be at least 1 and lie inside the area, since p - 1 is
// unsigned and wraps for 0. v must fit the form too, as casting an out-of-range double to an
// integer is undefined. Point 80 of an F32 area starts at byte 79 × 4 = 316.
void put(BlockBench &bench, unsigned a, unsigned p, Form f, double v)
{
    unsigned char *at = bench.area(a) + (p - 1) * width(f);
    switch (f) {
    case Form::U8: *at = static_cast<unsigned char>(v); break;
    case Form::U16: le::putU16(at, static_cast<std::uint16_t>(v)); break;
    case Form::I32: le::putI32(at, static_cast<std::int32_t>(v)); break;
    case Form::F32: le::putF32(at, static_cast<float>(v)); break;
    }
}

// A double holds each of the four forms exactly, so callers can compare the result with EXPECT_EQ.
double get(BlockBench &bench, unsigned a, unsigned p, Form f)
{
    const unsigned char *at = bench.area(a) + (p - 1) * width(f);
    switch (f) {
    case Form::U8: return *at;
    case Form::U16: return le::u16(at);
    case Form::I32: return le::i32(at);
    case Form::F32: return le::f32(at);
    }
    return 0.0;
}

// Every area but ElementTable, whose records the element call stores back.
std::vector<std::vector<unsigned char>> snapshot(BlockBench &bench)
{
    std::vector<std::vector<unsigned char>> areas(kAreaCount);
    for (unsigned a = 0; a < kAreaCount; ++a) {
        if (a != ElementTable)
            areas[a].assign(bench.area(a), bench.area(a) + kAreaSize[a]);
    }
    return areas;
}

void expectUnchanged(BlockBench &bench, const std::vector<std::vector<unsigned char>> &before)
{
    for (unsigned a = 0; a < kAreaCount; ++a) {
        // The snapshot of this area is an empty vector, so memcmp would read past its end.
        if (a == ElementTable)
            continue;
        EXPECT_EQ(0, std::memcmp(before[a].data(), bench.area(a), kAreaSize[a])) << "area " << a;
    }
}

} // namespace

TEST(PointAccess, ReadersReadTheirPointUpToTheirLimit)
{
    struct Case {
        unsigned funcNo;
        unsigned area;
        Form form;
        unsigned limit;
        double stored;
        double expected;
        Kind out;
    };
    // The stored values expose wrong conversions: 40000 turns negative if read as signed 16-bit,
    // 0.1 comes back as the nearest float, and the bytes 7 and 255 must both give 1. The integer
    // reader gets an integer output because float32 would round -2147483647 to -2147483648.
    const Case cases[] = {
        {4, AoImage, Form::F32, 80, -2.5, -2.5, Kind::Real},
        {5, SystemFlags, Form::U8, 320, 7, 1.0, Kind::Real},
        {6, SystemStatus, Form::U16, 320, 40000, 40000.0, Kind::Real},
        {7, BoolImport, Form::U8, 2000, 255, 1.0, Kind::Bool},
        {8, RealImport, Form::F32, 2000, 0.1, static_cast<double>(0.1f), Kind::Real},
        {9, BoolMemory, Form::U8, 500, 2, 1.0, Kind::Real},
        {11, RealMemory, Form::F32, 500, 1.0e38, static_cast<double>(1.0e38f), Kind::Real},
        {12, BoolVariables, Form::U8, 2000, 1, 1.0, Kind::Real},
        {13, RealVariables, Form::F32, 2000, -7.25, -7.25, Kind::Real},
        {14, IntVariables, Form::I32, 2000, -2147483647, -2147483647.0, Kind::Int},
        {17, BoolExport, Form::U8, 1000, 9, 1.0, Kind::Real},
        {18, RealExport, Form::F32, 1000, 3.5, 3.5, Kind::Real},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.funcNo);
        BlockBench bench;
        ASSERT_TRUE(bench.load(c.funcNo));
        const unsigned points = kAreaSize[c.area] / width(c.form);
        // The neighbours hold other values, so a point read one off shows.
        put(bench, c.area, c.limit, c.form, c.stored);
        put(bench, c.area, c.limit - 1, c.form, 0);
        // A limit can also be the area's last point, where this put would write past the end. If
        // the area goes on, the point above the limit holds the stored value too, so a reader that
        // ignores its limit cannot return 0 by luck.
        if (c.limit < points)
            put(bench, c.area, c.limit + 1, c.form, c.stored);
        Element e = bench.element(10, c.funcNo).output(1, c.out);

        e.params(c.limit).setOut(1, 9.0).call();
        EXPECT_EQ(e.out(1), c.expected);
        e.params(c.limit - 1).call();
        EXPECT_EQ(e.out(1), 0.0);
        // An invalid point must set Out1 to 0, not keep the preset 9.
        for (unsigned p : {0u, c.limit + 1}) {
            e.params(p).setOut(1, 9.0).call();
            EXPECT_EQ(e.out(1), 0.0) << "point " << p;
        }
        EXPECT_EQ(e.status(), 0);
    }
}

TEST(PointAccess, BoolReadersGiveExactlyOneForAnyNonZeroByte)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(12));
    Element e = bench.element(1, 12).params(1801); // a retained point reads like any other
    // A test of bit 0 alone would miss 2 and 128, and a plain copy of the byte would give 2, 128
    // or 255 instead of 1.
    for (int v : {1, 2, 128, 255}) {
        bench.setByte(BoolVariables, 1801, static_cast<std::uint8_t>(v));
        EXPECT_EQ(e.call().out(1), 1.0) << v;
    }
    bench.setByte(BoolVariables, 1801, 0);
    EXPECT_EQ(e.call().out(1), 0.0);
}

// Status, force value and output carry over between calls, so each step starts from what the
// previous one left and the order cannot be changed freely.
TEST(PointAccess, ReadAnalogInputFollowsTheForceFlag)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(3));
    bench.setReal(AiImage, 80, 3.0);
    bench.setReal(AiForceValue, 80, 12.5);
    Element e = bench.element(5, 3).params(80).setStatus(8);

    // With flag 1 the block takes the force value and sets bit 0, which turns status 8 into 9, and
    // Out1 shows 12.5 instead of the image's 3.0.
    bench.setByte(AiForceFlag, 80, 1);
    e.call();
    EXPECT_EQ(e.out(1), 12.5);
    EXPECT_EQ(e.force(1), 12.5);
    EXPECT_EQ(e.status(), 9); // bit 0 added, the rest kept

    bench.setByte(AiForceFlag, 80, 0);
    e.call();
    EXPECT_EQ(e.status(), 0); // the whole word
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(e.force(1), 12.5); // taken in every call, forced or not

    // Any other flag keeps the status word: the engine still copies the force value over Out1.
    bench.setByte(AiForceFlag, 80, 1);
    // Flag 1 has to set bit 0 again first, because the call with flag 0 cleared it and flag 2
    // would otherwise have no forced state to keep.
    e.call();
    bench.setByte(AiForceFlag, 80, 2);
    bench.setReal(AiForceValue, 80, 20.0);
    e.call();
    EXPECT_EQ(e.status(), 1);
    EXPECT_EQ(e.force(1), 20.0);
    EXPECT_EQ(e.out(1), 20.0);

    bench.setByte(AiForceFlag, 80, 2);
    // With bit 0 cleared by hand the same flag 2 leaves the image value in Out1: the status bit,
    // not the flag itself, decides whether the force value replaces it.
    e.setStatus(0).call();
    EXPECT_EQ(e.out(1), 3.0);
}

TEST(PointAccess, ReadAnalogInputWithAnInvalidPointKeepsForceAndStatus)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(3));
    for (unsigned p : {0u, 81u}) {
        SCOPED_TRACE(p);
        // Status 8 has bit 0 clear, so the force value 4.0 does not cover the 0 that an invalid
        // point puts in Out1.
        Element e = bench.element(7, 3).params(p).setOut(1, 9.0).setForce(1, 4.0).setStatus(8);
        e.call();
        EXPECT_EQ(e.out(1), 0.0);
        EXPECT_EQ(e.force(1), 4.0);
        EXPECT_EQ(e.status(), 8);
    }
}

TEST(PointAccess, WritersStoreTheirPointUpToTheirLimit)
{
    struct Case {
        unsigned funcNo;
        unsigned area;
        Form form;
        unsigned limit;
        double in;
        double expected;
    };
    // The bool writers store 1 for 0.5 and for -3, so neither truncation nor sign matters. The
    // integer writer cuts toward zero, -2.7 to -2, and the real writers round to float32 and pass
    // infinity on.
    const Case cases[] = {
        {21, DoImage, Form::U8, 160, 0.5, 1},
        {22, AoImage, Form::F32, 80, 0.1, static_cast<double>(0.1f)},
        {23, BoolExport, Form::U8, 2000, -3, 1},
        {24, RealExport, Form::F32, 2000, -1.5, -1.5},
        {25, BoolVariables, Form::U8, 2000, 2, 1},
        {26, RealVariables, Form::F32, 2000, kInf, kInf},
        {27, IntVariables, Form::I32, 2000, -2.7, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.funcNo);
        BlockBench bench;
        ASSERT_TRUE(bench.load(c.funcNo));
        Element e = bench.element(10, c.funcNo).set(1, c.in);

        e.params(c.limit).call();
        EXPECT_EQ(get(bench, c.area, c.limit, c.form), c.expected);
        EXPECT_EQ(get(bench, c.area, c.limit - 1, c.form), 0.0);

        for (unsigned p : {0u, c.limit + 1}) {
            // Taken anew before each refused call, since the valid call above has already changed
            // the area.
            const auto before = snapshot(bench);
            e.params(p).call();
            expectUnchanged(bench, before);
        }
    }
}

TEST(PointAccess, ExportPointsAbove1000AreWrittenButNotReadBack)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(17));
    ASSERT_TRUE(bench.load(18));
    ASSERT_TRUE(bench.load(23));
    ASSERT_TRUE(bench.load(24));
    bench.element(1, 23).params(1500).set(1, 1.0).call();
    bench.element(2, 24).params(1500).set(1, 6.5).call();
    // Looking at the area directly proves that the values arrived, so the zeros below come from
    // the readers' limit of 1000 and not from a failed write.
    EXPECT_EQ(bench.byte(BoolExport, 1500), 1);
    EXPECT_EQ(bench.real(RealExport, 1500), 6.5);
    EXPECT_EQ(bench.element(3, 17).params(1500).setOut(1, 9.0).call().out(1), 0.0);
    EXPECT_EQ(bench.element(4, 18).params(1500).setOut(1, 9.0).call().out(1), 0.0);
}

TEST(PointAccess, BoolWritersTestInputAgainstZero)
{
    struct Case {
        double in;
        std::uint8_t expected;
    };
    // NaN compares unequal to 0 and therefore stores 1, while -0.0 equals 0 and stores 0.
    const Case cases[] = {{0.0, 0}, {-0.0, 0}, {0.5, 1}, {1.0, 1}, {-1.0, 1}, {kNaN, 1}};
    BlockBench bench;
    for (unsigned funcNo : {21u, 23u, 25u}) {
        ASSERT_TRUE(bench.load(funcNo));
        const unsigned area = funcNo == 21 ? DoImage : funcNo == 23 ? BoolExport : BoolVariables;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << funcNo << " " << c.in);
            // The old 9 differs from both possible results, so a writer that skips its store would
            // be noticed.
            bench.setByte(area, 3, 9);
            bench.element(10, funcNo).params(3).set(1, c.in).call();
            EXPECT_EQ(bench.byte(area, 3), c.expected);
        }
    }
}

TEST(PointAccess, WriteIntVariableSaturates)
{
    struct Case {
        double in;
        std::int32_t expected;
        Kind kind;
    };
    // Fractions are cut toward zero, values beyond 32 bits stop at the nearer end of the range and
    // NaN gives 0. The last case uses an integer input because float32 cannot hold -2147483647.
    // The lowest value is spelled as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {-2.7, -2, Kind::Real},        {2.7, 2, Kind::Real},   {3.0e9, 2147483647, Kind::Real},
        {-3.0e9, -2147483647 - 1, Kind::Real}, {kNaN, 0, Kind::Real}, {-kInf, -2147483647 - 1, Kind::Real},
        {-2147483647, -2147483647, Kind::Int},
    };
    BlockBench bench;
    ASSERT_TRUE(bench.load(27));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        bench.element(10, 27).params(1801).input(1, c.kind).set(1, c.in).call();
        EXPECT_EQ(bench.integer(IntVariables, 1801), c.expected);
    }
}

TEST(PointAccess, ForcedOutputsGetTheirForceValueAsStored)
{
    BlockBench bench;
    ASSERT_TRUE(bench.load(21));
    ASSERT_TRUE(bench.load(22));

    Element d = bench.element(10, 21).params(160).set(1, 0.0);
    bench.setByte(DoForceValue, 160, 7);
    bench.setByte(DoForceFlag, 160, 1);
    d.call();
    EXPECT_EQ(bench.byte(DoImage, 160), 7); // not reduced to 0 or 1
    // Flag 2 does not force an output, so the input 1.0 now replaces the 7.
    bench.setByte(DoForceFlag, 160, 2);
    d.set(1, 1.0).call();
    EXPECT_EQ(bench.byte(DoImage, 160), 1);

    Element a = bench.element(11, 22).params(80).set(1, 5.0);
    const unsigned char payload[4] = {0x34, 0x12, 0xc0, 0x7f}; // a NaN with a payload
    std::memcpy(bench.area(AoForceValue) + 79 * 4, payload, 4);
    bench.setByte(AoForceFlag, 80, 1);
    a.call();
    // Bytes are compared because a NaN is unequal even to itself, and a numeric check could not
    // see its payload.
    EXPECT_EQ(0, std::memcmp(bench.area(AoImage) + 79 * 4, payload, 4));
    bench.setByte(AoForceFlag, 80, 0);
    a.call();
    EXPECT_EQ(bench.real(AoImage, 80), 5.0);
}
