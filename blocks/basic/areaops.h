// The rules the area operation blocks share: the fills and the single-value accesses.
#pragma once

#include "areacode.h"
#include "block.h"

namespace areaops {

using areacode::Slot;

// FillByteArea, FillRealArea, FillIntArea: with In1 enable (low 8 bits), In3 code (integer part) and
// In5 count (integer part), put() stores the value into count slots of width bytes from byte offset
// first. Out1 counts the fills, an empty one included; Out2 is 1.0 after every call that does not fill.
template <typename Put>
void fill(blk::Block &b, Slot slot, std::int64_t first, unsigned width, Put put)
{
    const unsigned enable = blk::low8(blk::toUInt(b.In(1)));
    const areacode::Target t = areacode::target(blk::toInt(b.In(3)));
    const std::int64_t count = blk::toInt(b.In(5));
    const std::int64_t slots = count > 0 ? count : 0;
    if (areacode::accepts(t, slot) && enable == 1 && first >= 0 && areacode::fits(t.area, first, slots * width)) {
        b.Out(1) = b.Out(1) + 1.0;
        b.Out(2) = 0.0;
        unsigned char *p = b.area(t.area) + first;
        for (std::int64_t i = 0; i < slots; ++i, p += width)
            put(p);
    } else {
        b.Out(2) = 1.0;
    }
}

// The single-value blocks take their code from In2 (reads) or In3 (writes) as the low 16 bits of its
// unsigned integer part, and their byte offset likewise from the 1-based address.
inline areacode::Target codeOf(double in) { return areacode::target(blk::low16(blk::toUInt(in))); }
inline std::uint32_t byteOffset(double address) { return blk::low16(blk::toUInt(address - 1.0)); }
inline std::uint32_t slotOffset(double address) { return blk::low16(blk::toUInt((address - 1.0) * 4.0)); }

// The width bytes of one value, or null when the block does not take the code or the value would
// reach past the area's end.
inline unsigned char *valueAt(blk::Block &b, const areacode::Target &t, bool taken, std::uint32_t offset,
                              unsigned width)
{
    return taken && areacode::fits(t.area, offset, width) ? b.area(t.area) + offset : nullptr;
}

} // namespace areaops
