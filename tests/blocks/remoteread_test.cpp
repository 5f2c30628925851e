// The remote read block through its plug-in file: the request it leaves in its channel slot, the
// codes and ranges it refuses, the reply it takes with the conversions between integer and float
// areas, its counter and its disabled calls.
#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace station;

namespace {

// Runs the remote read block against channel slots in memory: a test places a reply before the
// call, then looks at the request, the local areas, the counter in Out1 and the error flag in
// Out3. The fixture fills the request slots and local areas with known bytes and keeps a copy of
// the local areas, so written bytes can be told from untouched ones. An accepted call writes its
// request even when no reply is waiting, while a refused or disabled one leaves the slot and the
// areas alone.
constexpr unsigned kBlock = 292;
// An accepted request fills its whole slot, zeros included, so any slot still made of this value
// was not written.
constexpr unsigned char kUntouched = 0xAA;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// In1..In11: enable, four address bytes, remote code, remote element, local code, local element,
// count, channel.
struct Inputs {
    // The defaults form an accepted request: four RealVariables elements, 16 bytes, from remote
    // element 1 to local element 1 on channel 1. Each test changes only the inputs it is about.
    double enable = 1;
    double address[4] = {10, 0, 0, 7};
    double remoteCode = 13;
    double remoteElement = 1;
    double localCode = 13;
    double localElement = 1;
    double count = 4;
    double channel = 1;
};

class RemoteRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.load(kBlock));
        std::memset(bench.area(ChannelRequests), kUntouched, kAreaSize[ChannelRequests]);
        // Neighbouring bytes differ by 13 and areas are shifted by 7, so data stored at the wrong
        // place stands out. Byte 3 of area 2, for example, gets 2 × 7 + 3 × 13 + 1 = 54.
        for (unsigned a = 0; a <= IntVariables; ++a)
            for (unsigned i = 0; i < kAreaSize[a]; ++i)
                bench.area(a)[i] = static_cast<unsigned char>(a * 7 + i * 13 + 1);
        // Must follow the fill, or every later comparison would see the fill itself as a change.
        snapshot();
    }

    // Maps the inputs to In1..In11. The kind of Out1 is left to the caller because the counter is
    // kept differently in an integer and in a float32 output.
    Element element(const Inputs &in, Kind out1 = Kind::Real)
    {
        Element e = bench.element(10, kBlock, 2).output(1, out1);
        e.set(1, in.enable);
        for (int i = 0; i < 4; ++i)
            e.set(2 + i, in.address[i]);
        e.set(6, in.remoteCode).set(7, in.remoteElement).set(8, in.localCode).set(9, in.localElement);
        e.set(10, in.count).set(11, in.channel);
        return e;
    }

    // Channels count from 1, so channel 16 uses the slot that starts at 15 × kChannelSlotSize.
    unsigned char *request(unsigned c) { return bench.area(ChannelRequests) + (c - 1) * kChannelSlotSize; }
    unsigned char *reply(unsigned c) { return bench.area(ChannelReplies) + (c - 1) * kChannelSlotSize; }
    // A reply for channel c carrying bytes.
    void answer(unsigned c, const std::vector<unsigned char> &bytes)
    {
        // Clearing first keeps the tail of a longer earlier reply from passing as data of this
        // one.
        std::memset(reply(c), 0, kChannelSlotSize);
        // Byte 0 marks the slot as a reply for this channel, and the data starts at byte 1. The
        // caller must keep bytes to at most kChannelSlotSize - 1; the longest used here is 1439.
        reply(c)[0] = static_cast<unsigned char>(c);
        std::memcpy(reply(c) + 1, bytes.data(), bytes.size());
    }
    // The step of 31 differs from the 13 of the area fill, so reply data does not look like a
    // shifted piece of the old contents. pattern(2, 40) gives 40 and 71.
    std::vector<unsigned char> pattern(unsigned length, unsigned seed)
    {
        std::vector<unsigned char> v(length);
        for (unsigned i = 0; i < length; ++i)
            v[i] = static_cast<unsigned char>(i * 31 + seed);
        return v;
    }

    // Areas 0..23, the ones a local code can reach, one after another.
    void snapshot() { before = allLocal(); }
    // Areas are joined in index order, so area a starts at the sum of the sizes before it;
    // onlyChanged depends on that.
    std::vector<unsigned char> allLocal()
    {
        std::vector<unsigned char> v;
        for (unsigned a = 0; a <= IntVariables; ++a)
            v.insert(v.end(), bench.area(a), bench.area(a) + kAreaSize[a]);
        return v;
    }
    bool localUnchanged() { return allLocal() == before; }
    // Nothing but length bytes from offset of area a changed since the snapshot.
    bool onlyChanged(unsigned a, std::size_t offset, std::size_t length)
    {
        std::size_t base = 0;
        for (unsigned i = 0; i < a; ++i)
            base += kAreaSize[i];
        // The old bytes are laid over the permitted run in a copy, so any difference that remains
        // lies outside it. This does not prove that the run itself changed; callers check its
        // contents separately.
        std::vector<unsigned char> now = allLocal();
        std::memcpy(now.data() + base + offset, before.data() + base + offset, length);
        return now == before;
    }
    bool requestUntouched(unsigned c)
    {
        for (unsigned i = 0; i < kChannelSlotSize; ++i)
            if (request(c)[i] != kUntouched)
                return false;
        return true;
    }

    BlockBench bench;
    // Baseline for localUnchanged and onlyChanged. A test that loops over accepted calls must
    // renew it in each round, because the previous reply has altered the areas.
    std::vector<unsigned char> before;
};

} // namespace

TEST_F(RemoteRead, RequestFillsTheWholeChannelSlot)
{
    Inputs in;
    in.address[0] = 192;
    in.address[1] = 168.9;  // integer part
    in.address[2] = 261;    // low 8 bits: 5
    in.address[3] = -1;     // low 8 bits of -1: 255
    in.remoteCode = 26;     // RealVariables
    in.remoteElement = 20000;
    in.localCode = 11;
    in.count = 4;
    in.channel = 16;
    Element e = element(in);
    e.call();

    EXPECT_EQ(e.out(3), 0.0);
    // The offset is 79996 = 1 × 65536 + 14460. Byte 8 of the request carries the high part, 1, and
    // bytes 9 and 10 carry 14460 with the low byte first, 124 and then 56. Byte 12 is the length,
    // 4 elements of 4 bytes.
    const std::uint32_t offset = 19999 * 4; // above 16 bits
    const unsigned char want[14] = {192, 168, 5, 255, 0xEA, 0xFD, 16, RealVariables + 1,
                                    static_cast<unsigned char>(offset >> 16),
                                    static_cast<unsigned char>(offset & 0xff),
                                    static_cast<unsigned char>((offset >> 8) & 0xff), 0, 16, 0};
    EXPECT_EQ(le::u16(want + 4), 65002);
    EXPECT_EQ(0, std::memcmp(request(16), want, sizeof want));
    // The rest of the slot must be cleared, not left with the fill value.
    for (unsigned i = sizeof want; i < kChannelSlotSize; ++i)
        ASSERT_EQ(request(16)[i], 0) << i;
    for (unsigned c = 1; c < 16; ++c)
        EXPECT_TRUE(requestUntouched(c)) << c;
    EXPECT_TRUE(localUnchanged()); // no reply yet
}

TEST_F(RemoteRead, EveryCodeNamesItsAreaOnBothSides)
{
    struct Code {
        double code;
        unsigned area;
        unsigned size;
    };
    // Some areas answer to two codes, such as 2 and 21 for DoImage, and the last entry shows that
    // only the integer part of a code counts.
    const Code codes[] = {{1, DiImage, 1},        {2, DoImage, 1},       {21, DoImage, 1},       {3, AiImage, 4},
                          {4, AoImage, 4},        {22, AoImage, 4},      {5, SystemFlags, 1},    {6, SystemStatus, 2},
                          {7, BoolImport, 1},     {8, RealImport, 4},    {9, BoolMemory, 1},     {10, ByteMemory, 1},
                          {11, RealMemory, 4},    {12, BoolVariables, 1}, {25, BoolVariables, 1}, {13, RealVariables, 4},
                          {26, RealVariables, 4}, {14, IntVariables, 4}, {27, IntVariables, 4},  {23, BoolExport, 1},
                          {24, RealExport, 4},    {1.5, DiImage, 1}};
    for (const Code &c : codes) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        Inputs in;
        in.remoteCode = in.localCode = c.code;
        // Different elements on the two sides keep the offsets apart: with 4-byte elements the
        // remote offset is 8, the local offset 4 and the length 8.
        in.remoteElement = 3;
        in.localElement = 2;
        in.count = 2;
        const std::vector<unsigned char> data = pattern(2 * c.size, 40);
        answer(1, data);
        snapshot();
        Element e = element(in);
        e.call();
        EXPECT_EQ(e.out(3), 0.0);
        EXPECT_EQ(e.out(1), 1.0);
        EXPECT_EQ(request(1)[7], c.area + 1);
        EXPECT_EQ(le::u16(request(1) + 9), 2 * c.size);  // remote offset
        EXPECT_EQ(le::u16(request(1) + 12), 2 * c.size); // length
        EXPECT_EQ(0, std::memcmp(bench.area(c.area) + c.size, data.data(), data.size()));
        EXPECT_TRUE(onlyChanged(c.area, c.size, data.size()));
    }
}

TEST_F(RemoteRead, RefusedCodesAndDifferentElementSizes)
{
    struct Case {
        double remote;
        double local;
    };
    // The first five pairs join known codes of different element sizes, such as 6 with 2 bytes and
    // 13 with 4. Each of the others has a value on one side that names no area.
    const Case cases[] = {{6, 13}, {13, 6}, {5, 13},  {13, 10}, {6, 1},  {0, 13},  {15, 13},    {20, 13},
                          {28, 13}, {-1, 13}, {13, 16}, {13, 50001}, {kNaN, 13}, {13, kNaN}, {1e10, 13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.remote << " -> " << c.local);
        // A reply is waiting, so the unchanged areas show that a refused call does not take it
        // either.
        answer(1, pattern(16, 1));
        Inputs in;
        in.remoteCode = c.remote;
        in.localCode = c.local;
        // Out1 must keep 5.5 with its fraction, so a refused call does not even rewrite the
        // counter. The 0.5 in Out3 shows that the error flag is really set to 1.
        Element e = element(in).setOut(1, 5.5).setOut(3, 0.5);
        e.call();
        EXPECT_EQ(e.out(3), 1.0);
        EXPECT_EQ(e.out(1), 5.5);
        EXPECT_TRUE(requestUntouched(1));
        EXPECT_TRUE(localUnchanged());
    }
}

TEST_F(RemoteRead, RangesAreComparedStrictlyAgainstTheBlocksOwnLimits)
{
    struct Case {
        const char *what;
        double remoteCode, remoteElement, localCode, localElement, count, channel;
        bool accepted;
    };
    // A run must end below the block's limit, not at it: RealExport element 255 ends at 254 × 4 +
    // 4 = 1020 and passes, while element 256 ends at 1024 and is refused. The local side must also
    // fit the area's real size, where ending exactly at the last byte is allowed, as with
    // SystemFlags element 320. The length has to stay below 1440 bytes, so 1439 passes.
    const Case cases[] = {
        {"remote RealExport ends below its 1024-byte limit", 24, 255, 13, 1, 1, 1, true},
        {"remote RealExport reaches its limit", 24, 256, 13, 1, 1, 1, false},
        {"local RealExport ends below its limit", 13, 1, 24, 255, 1, 1, true},
        {"local RealExport reaches its limit", 13, 1, 24, 256, 1, 1, false},
        {"remote BoolExport reaches its 256-byte limit", 23, 256, 12, 1, 1, 1, false},
        {"remote BoolExport ends below it", 23, 255, 12, 1, 1, 1, true},
        {"remote SystemFlags beyond the local size", 5, 4000, 12, 1, 96, 1, true},
        {"remote SystemFlags reaches its limit", 5, 4001, 12, 1, 96, 1, false},
        {"local SystemFlags ends at its size", 12, 1, 5, 320, 1, 1, true},
        {"local SystemFlags passes its size", 12, 1, 5, 321, 1, 1, false},
        {"local RealMemory ends at its size", 13, 1, 11, 500, 1, 1, true},
        {"local RealMemory passes its size", 13, 1, 11, 501, 1, 1, false},
        {"remote RealVariables far beyond its size", 13, 30000, 13, 1, 1, 1, true},
        {"remote RealVariables reaches its limit", 13, 32768, 13, 1, 1, 1, false},
        {"1436 bytes", 13, 1, 13, 1, 359, 1, true},
        {"1440 bytes", 13, 1, 13, 1, 360, 1, false},
        {"1439 single bytes", 12, 1, 12, 1, 1439, 1, true},
        {"1440 single bytes", 12, 1, 12, 1, 1440, 1, false},
        {"no element", 13, 1, 13, 1, 0, 1, false},
        {"negative count", 13, 1, 13, 1, -1, 1, false},
        {"remote element 0", 13, 0, 13, 1, 1, 1, false},
        {"remote element 0.5 is element 1", 13, 0.5, 13, 1, 1, 1, true},
        {"local element 0", 13, 1, 13, 0, 1, 1, false},
        {"channel 0", 13, 1, 13, 1, 1, 0, false},
        {"channel 17", 13, 1, 13, 1, 1, 17, false},
        {"channel 16.9 is 16", 13, 1, 13, 1, 1, 16.9, true},
        {"channel NaN", 13, 1, 13, 1, 1, kNaN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted case before this one has written its slot, so the fill is renewed.
        std::memset(bench.area(ChannelRequests), kUntouched, kAreaSize[ChannelRequests]);
        Inputs in;
        in.remoteCode = c.remoteCode;
        in.remoteElement = c.remoteElement;
        in.localCode = c.localCode;
        in.localElement = c.localElement;
        in.count = c.count;
        in.channel = c.channel;
        // A channel that names no slot, NaN included since its comparisons are false, falls back
        // to slot 1, so there is still a slot to inspect. 16.9 is cut to 16.
        const unsigned channel = c.channel >= 1 && c.channel < 17 ? static_cast<unsigned>(c.channel) : 1;
        // The longest accepted length is supplied each time, so the reply covers the run whatever
        // the count is.
        answer(channel, pattern(1439, 3));
        snapshot();
        Element e = element(in);
        e.call();
        EXPECT_EQ(e.out(3), c.accepted ? 0.0 : 1.0);
        EXPECT_EQ(e.out(1), c.accepted ? 1.0 : 0.0);
        EXPECT_EQ(requestUntouched(channel), !c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(localUnchanged());
        }
    }
}

TEST_F(RemoteRead, RunLandsAtTheLocalElementAndNowhereElse)
{
    Inputs in;
    in.remoteCode = 13;
    in.localCode = 26;
    in.localElement = 1642; // the run ends at the area's last byte
    in.count = 359;
    in.channel = 9;
    const std::vector<unsigned char> data = pattern(1436, 9);
    answer(9, data);
    Element e = element(in);
    e.call();
    ASSERT_EQ(e.out(1), 1.0);
    // The run starts at byte 6564 and its 1436 bytes end at 8000, which is 2000 elements of 4
    // bytes.
    const std::size_t at = 1641 * 4;
    EXPECT_EQ(0, std::memcmp(bench.area(RealVariables) + at, data.data(), data.size()));
    EXPECT_TRUE(onlyChanged(RealVariables, at, data.size()));
}

TEST_F(RemoteRead, IntegerAndFloatAreasAreConvertedBothWays)
{
    auto u32s = [](std::initializer_list<std::uint32_t> values) {
        std::vector<unsigned char> bytes;
        for (std::uint32_t v : values) {
            unsigned char b[4];
            le::putU32(b, v);
            bytes.insert(bytes.end(), b, b + 4);
        }
        return bytes;
    };
    auto f32s = [](std::initializer_list<float> values) {
        std::vector<unsigned char> bytes;
        for (float v : values) {
            unsigned char b[4];
            le::putF32(b, v);
            bytes.insert(bytes.end(), b, b + 4);
        }
        return bytes;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        double remoteCode, localCode;
        std::vector<unsigned char> reply;
        std::vector<unsigned char> stored;
    };
    // A numeric conversion would alter these words: 0xfffffff9 is 4294967289 as an integer but a
    // NaN as a float. Equal bytes therefore show a plain copy.
    const std::vector<unsigned char> raw = u32s({0x7fc00001u, 0xfffffff9u, 0x3f800000u, 0x80000000u});
    // Integers count as unsigned, so 0x80000000 becomes 2147483648, and 16777217 rounds to
    // 16777216 because float32 has 24 significant bits. In the other direction fractions are
    // dropped, negative values and NaN give 0, and values too large stop at 4294967295.
    const Case cases[] = {
        {"unsigned integers into RealVariables", 14, 13, u32s({1, 16777217, 4294967295u, 0x80000000u}),
         f32s({1.0f, 16777216.0f, 4294967296.0f, 2147483648.0f})},
        {"floats into IntVariables", 13, 14, f32s({-2.5f, 3.9f, nan, 5e9f}), u32s({0, 3, 0, 4294967295u})},
        {"more floats into IntVariables", 26, 27, f32s({1e9f, -0.0f, inf, 0.5f}), u32s({1000000000u, 0, 4294967295u, 0})},
        {"integers into IntVariables as they are", 14, 27, raw, raw},
        {"floats into RealMemory as they are", 13, 11, raw, raw},
        {"integers into RealExport", 27, 24, u32s({7, 0, 0, 0}), f32s({7.0f, 0.0f, 0.0f, 0.0f})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Inputs in;
        in.remoteCode = c.remoteCode;
        in.localCode = c.localCode;
        in.localElement = 3;
        answer(1, c.reply);
        element(in).call();
        const unsigned a = c.localCode == 14 || c.localCode == 27 ? IntVariables
                           : c.localCode == 11                    ? RealMemory
                           : c.localCode == 24                    ? RealExport
                                                                  : RealVariables;
        // Local element 3 starts at byte 8, and the default count of 4 makes 16 bytes.
        EXPECT_EQ(0, std::memcmp(bench.area(a) + 8, c.stored.data(), 16));
    }
}

TEST_F(RemoteRead, CounterCountsTakenRepliesAndWraps)
{
    Inputs in;
    Element e = element(in, Kind::Int);
    // A reply left in the slot is taken again in every call.
    answer(1, pattern(16, 2));
    e.run(3, 100);
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(e.out(3), 0.0);
    // Byte 0 naming another channel is no reply: the request is still written.
    reply(1)[0] = 2;
    // The slot is refilled so that the channel number found in byte 6 can only come from the next
    // call.
    std::memset(request(1), kUntouched, kChannelSlotSize);
    e.call();
    EXPECT_EQ(e.out(1), 3.0);
    EXPECT_EQ(request(1)[6], 1);

    answer(1, pattern(16, 2));
    // The count still reaches 100000000, and the reply after that starts again at 1.
    e.setOut(1, 99999999).call();
    EXPECT_EQ(e.out(1), 100000000.0);
    e.call();
    EXPECT_EQ(e.out(1), 1.0);

    // As a float32 output the count is rewritten as its integer part.
    Element f = element(in).setOut(1, 2.75);
    // Without a reply nothing is counted, yet 2.75 becomes 2.
    reply(1)[0] = 0;
    f.call();
    EXPECT_EQ(f.out(1), 2.0);
    reply(1)[0] = 1;
    // Float32 holds 100000000 exactly, so this output wraps at the same count as the integer one.
    f.setOut(1, 1e8).call();
    EXPECT_EQ(f.out(1), 1.0);
}

TEST_F(RemoteRead, DisabledCallsClearTheErrorAndTouchNothing)
{
    // The integer part must be exactly 1: 2.0 disables the block just as 0.5 does, and so do NaN
    // and a value too large for an integer.
    for (double enable : {0.0, 2.0, 0.5, -1.0, kNaN, 1e12}) {
        SCOPED_TRACE(enable);
        answer(1, pattern(16, 5));
        Inputs in;
        in.enable = enable;
        // Unlike an enabled call without a reply, a disabled one keeps the fraction of Out1; only
        // Out3 is written.
        Element e = element(in).setOut(1, 2.75).setOut(3, 1.0);
        e.call();
        EXPECT_EQ(e.out(3), 0.0);
        EXPECT_EQ(e.out(1), 2.75);
        EXPECT_TRUE(requestUntouched(1));
        EXPECT_TRUE(localUnchanged());
    }
    // The integer part of the enable counts: 1.9 works.
    Inputs in;
    in.enable = 1.9;
    Element e = element(in).setOut(3, 1.0);
    e.call();
    EXPECT_EQ(e.out(3), 0.0);
    EXPECT_EQ(e.out(1), 1.0);
    EXPECT_FALSE(requestUntouched(1));
    // A refused call after an accepted one raises the flag again, and a disabled one clears it.
    in.count = 0;
    Element r = element(in);
    r.call();
    EXPECT_EQ(r.out(3), 1.0);
    // The count is still 0, so the cleared flag shows that a disabled call does not go on to check
    // its inputs.
    r.set(1, 0).call();
    EXPECT_EQ(r.out(3), 0.0);
}
