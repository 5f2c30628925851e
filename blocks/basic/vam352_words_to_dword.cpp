#include "block.h"

// The unsigned 32-bit value of a device register pair: In1 the low word, In2 the high word.
VAM_BLOCK(WordsToDword)
{
    const std::uint32_t lo = blk::low16(blk::toUInt(b.In(1)));
    const std::uint32_t hi = blk::low16(blk::toUInt(b.In(2)));
    b.Out(1) = static_cast<double>(lo + hi * 65536u);
}
