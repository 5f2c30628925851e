// StringRecord: 256 bytes of StringTable, byte 0 the length (0..255), then the characters without a
// terminator. Blocks pass texts to each other as record numbers and take records 1 to 7168 only.
#pragma once

#include "block.h"

namespace strrec {

constexpr std::uint32_t kLast = 7168;
constexpr unsigned kSize = station::kStringRecordSize;
static_assert(kLast <= station::kStringRecords, "the records blocks use lie in StringTable");

inline bool valid(std::uint32_t n) { return n >= 1 && n <= kLast; }

// Record n, or null when the blocks do not take n.
inline unsigned char *record(blk::Block &b, std::uint32_t n)
{
    return valid(n) ? b.area(station::StringTable) + (n - 1) * kSize : nullptr;
}

// A record number input: the low 16 bits of its unsigned integer part (2^16 + 1 names record 1).
inline std::uint32_t number(double in) { return blk::low16(blk::toUInt(in)); }
inline unsigned char *at(blk::Block &b, double in) { return record(b, number(in)); }

// Enable, position and count inputs: the low 8 bits of the unsigned integer part (256 counts as 0).
inline unsigned small(double in) { return blk::low8(blk::toUInt(in)); }

} // namespace strrec
