#include "stringrecord.h"

#include <cstring>

// Zeroes In3 records from record In2 (16-bit numbers); Out1 counts the cleared records from 0 to 999.
VAM_BLOCK(StringRangeClear)
{
    if (blk::low16(blk::toUInt(b.In(1))) == 0)
        return;
    const std::uint32_t first = blk::low16(blk::toUInt(b.In(2)));
    const std::uint32_t count = blk::low16(blk::toUInt(b.In(3)));
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char *r = strrec::record(b, first + i);
        if (!r)
            continue;
        std::memset(r, 0, strrec::kSize);
        b.Out(1) = b.Out(1) + 1.0;
        if (b.Out(1) > 999.0)
            b.Out(1) = 0.0;
    }
}
