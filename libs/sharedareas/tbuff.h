// The 1472-byte datagram that every request and reply is, and that every MessageQueue slot holds.
// Multi-byte fields are little-endian and unaligned, so they are only ever reached byte by byte.
#pragma once

#include "areatable.h"
#include "lebytes.h"

#include <cstdint>

namespace station {

enum MsgType : std::uint8_t {
    FreeSlot = 0,
    ReadBlock = 1,
    WriteRequest = 2,
    ReadShort = 3,
    Echo = 4,
    ClearAll = 5, // only ever acted on inside MessageQueue
};

constexpr std::uint32_t kPayloadSize = kTBuffSize - 4;
constexpr std::uint32_t kItemHeaderSize = 7;      // WriteItem and BlockReadItem
constexpr std::uint32_t kShortItemSize = 5;       // ShortReadItem
constexpr std::uint16_t kTooManyItems = 0x00FF;
constexpr std::uint16_t kReplyFull = 0xFFFD;
constexpr std::uint16_t kBadItem = 0xFFFB;

namespace wire {
inline std::uint32_t u16(const std::uint8_t *p) { return le::u16(p); }
// Addresses and lengths: bits 16..23 first, then bits 0..15 little-endian.
inline std::uint32_t u24(const std::uint8_t *p) { return std::uint32_t(p[0]) << 16 | le::u16(p + 1); }
inline void putU16(std::uint8_t *p, std::uint32_t v) { le::putU16(p, static_cast<std::uint16_t>(v)); }
inline void putI32(std::uint8_t *p, std::int32_t v) { le::putI32(p, v); }
} // namespace wire

} // namespace station

struct TBuff {
    std::uint8_t msgType;
    std::uint8_t msgId;
    std::uint8_t count[2];
    std::uint8_t payload[station::kPayloadSize]; // items, data, or the i32 result in bytes 4..7

    std::uint32_t itemCount() const { return station::wire::u16(count); }
    void setCount(std::uint32_t v) { station::wire::putU16(count, v); }
    void setResult(std::int32_t v) { station::wire::putI32(payload, v); }
};
static_assert(sizeof(TBuff) == station::kTBuffSize, "TBuff is one datagram");

// A received datagram as handed to the read handling.
using mypara = TBuff;
