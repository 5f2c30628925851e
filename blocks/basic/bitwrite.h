// Writing one bit of a word on a rising trigger; the two blocks differ only in how they number the bits.
#pragma once

#include "block.h"

namespace bitwrite {

// mask(s) is the bit that bit number s + 1 names, or 0 when s is above 31.
template <typename Mask>
void run(blk::Block &b, Mask mask)
{
    if (blk::isOn(b.In(1)) && blk::isOff(b.State(1))) {
        const std::uint32_t s = blk::toUInt(b.In(4) - 1.0); // below bit 1 acts on bit 1
        const std::uint32_t m = s <= 31 ? mask(s) : 0u;
        const std::uint32_t w = blk::toUInt(b.In(2));
        if (blk::isOn(b.In(3)))
            b.Out(1) = static_cast<double>(w | m);
        if (blk::isOff(b.In(3)))
            b.Out(1) = static_cast<double>(w & ~m);
    }
    // Any trigger value counts as the previous one: after 0.5 a step to 1 is no rising edge.
    b.State(1) = b.In(1);
}

} // namespace bitwrite
