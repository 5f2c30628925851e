#include "block.h"

// In1..In32 are bits 0..31. The running sum is converted after every step, so it clamps at 0 and
// at 4294967295 before the next input is added.
VAM_BLOCK(BitsToDword)
{
    std::uint32_t acc = 0;
    double weight = 1.0;
    for (int k = 1; k <= 32; ++k) {
        acc = blk::toUInt(static_cast<double>(acc) + b.In(k) * weight);
        weight *= 2.0;
    }
    b.Out(1) = static_cast<double>(acc);
}
