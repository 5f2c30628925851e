#include "areacode.h"
#include "block.h"

#include <cstring>

namespace {

using namespace station;

// Byte limits of a run, the same for the remote and the local side. They are not the area sizes
// (the remote station may differ); the local side is bounded by its real size as well.
constexpr std::uint32_t kLimit[kAreaCount] = {
    8192,   0,     0,      8192,   0,      0,      16384,  0,      0,     16384, // DiImage .. AoImage
    0,      0,     4096,   4096,   16384,  256,    65536,  1024,   32768, 32768, // .. ByteMemory
    131072, 32768, 131072, 131072,                                               // RealMemory .. IntVariables
};

constexpr std::uint16_t kRemotePort = 65002;
constexpr std::int64_t kMaxRunBytes = 1440;

bool slotInside(std::int64_t channel)
{
    const std::int64_t end = channel * kChannelSlotSize;
    return end <= kAreaSize[ChannelRequests] && end <= kAreaSize[ChannelReplies];
}

std::uint8_t addressByte(double v) { return blk::low8(static_cast<std::uint32_t>(blk::toInt(v))); }

// A 24-bit quantity as BlockReadItem holds it: bits 16..23, then the low 16 bits little-endian.
void putHL(unsigned char *p, std::int64_t v)
{
    p[0] = static_cast<unsigned char>((v >> 16) & 0xff);
    le::putU16(p + 1, static_cast<std::uint16_t>(v & 0xffff));
}

} // namespace

// Copies In10 elements from element In7 of area code In6 of the station at In2..In5 to element In9
// of area code In8, through channel In11 and the remote-read agent. Out1 counts the replies taken,
// Out3 flags a refused call.
VAM_BLOCK(ReadRemoteArea)
{
    b.Out(3) = 0.0;
    if (!blk::intPartOne(b.In(1)))
        return;

    const areacode::Target remote = areacode::target(blk::toInt(b.In(6)));
    const areacode::Target local = areacode::target(blk::toInt(b.In(8)));
    if (remote.slot == areacode::Slot::None || local.slot == areacode::Slot::None ||
        remote.runSize != local.runSize) {
        b.Out(3) = 1.0;
        return;
    }

    const std::int64_t e = remote.runSize;
    const std::int64_t length = blk::toInt(b.In(10)) * e;
    const std::int64_t remoteOffset = blk::toInt(b.In(7) - 1.0) * e;
    const std::int64_t localOffset = blk::toInt(b.In(9) - 1.0) * e;
    const std::int64_t channel = blk::toInt(b.In(11));
    const bool accepted = remoteOffset >= 0 && remoteOffset + length < kLimit[remote.area] && localOffset >= 0 &&
                          localOffset + length < kLimit[local.area] && localOffset + length <= kAreaSize[local.area] &&
                          0 < length && length < kMaxRunBytes && 1 <= channel && channel <= kChannelSlots &&
                          slotInside(channel);
    if (!accepted) {
        b.Out(3) = 1.0;
        return;
    }

    std::int64_t counter = blk::toInt(b.Out(1));

    const std::size_t slot = static_cast<std::size_t>(channel - 1) * kChannelSlotSize;
    unsigned char *request = b.area(ChannelRequests) + slot;
    std::memset(request, 0, kChannelSlotSize);
    for (int i = 0; i < 4; ++i)
        request[i] = addressByte(b.In(2 + i));
    le::putU16(request + 4, kRemotePort);
    request[6] = static_cast<unsigned char>(channel);
    request[7] = static_cast<unsigned char>(remote.area + 1);
    putHL(request + 8, remoteOffset);
    putHL(request + 11, length);

    const unsigned char *reply = b.area(ChannelReplies) + slot;
    if (reply[0] == channel) {
        const unsigned char *from = reply + 1;
        unsigned char *to = b.area(local.area) + localOffset;
        if (remote.area == IntVariables && local.area != IntVariables) {
            for (std::int64_t i = 0; i < length; i += 4)
                le::putF32(to + i, static_cast<float>(le::u32(from + i)));
        } else if (local.area == IntVariables && remote.area != IntVariables) {
            for (std::int64_t i = 0; i < length; i += 4)
                le::putU32(to + i, blk::toUInt(static_cast<double>(le::f32(from + i))));
        } else {
            std::memcpy(to, from, static_cast<std::size_t>(length));
        }
        counter = counter + 1;
    }

    if (counter > 100000000)
        counter = 1;
    b.Out(1) = static_cast<double>(counter);
}
