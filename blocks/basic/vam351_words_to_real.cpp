#include "block.h"

#include <cstring>

// The float32 of a device register pair: In1 the low word, In2 the high word.
VAM_BLOCK(WordsToReal)
{
    const std::uint32_t lo = blk::low16(blk::toUInt(b.In(1)));
    const std::uint32_t hi = blk::low16(blk::toUInt(b.In(2)));
    const std::uint32_t bits = lo + hi * 65536u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    b.Out(1) = static_cast<double>(value);
}
