#include "block.h"

// Quotient and remainder of the truncated integers of In1 × In2 + In3 and In4 × In5 + In6.
VAM_BLOCK(IntDivMod)
{
    const double num = b.In(1) * b.In(2) + b.In(3);
    const double den = b.In(4) * b.In(5) + b.In(6);
    const std::int64_t n = blk::toInt(num);
    const std::int64_t d = blk::toInt(den);
    if (d == 0) {
        b.paramError(true);
        return;
    }
    b.paramError(false);
    // Divided in 64 bits so -2147483648 / -1 does not trap; its quotient wraps to -2147483648
    // as in 32-bit arithmetic, its remainder is 0.
    const std::int64_t q = n / d;
    b.Out(1) = static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(q)));
    b.Out(2) = static_cast<double>(n % d);
}
