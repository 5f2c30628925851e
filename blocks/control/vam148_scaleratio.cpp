#include "block.h"

// In1 × In2 × In4 / In3; divisor and multiplier must be positive.
VAM_BLOCK(ScaleRatio)
{
    b.paramError(b.In(3) <= 0 || b.In(4) <= 0);
    if (b.In(3) > 0 && b.In(4) > 0)
        b.Out(1) = b.In(1) * b.In(2) * b.In(4) / b.In(3);
}
