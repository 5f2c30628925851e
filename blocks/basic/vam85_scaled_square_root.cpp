#include "block.h"

// In2 × sqrt(In1 × In3 + In4); State1 shows the value under the root. The check uses that value
// in double, not its stored float32 copy.
VAM_BLOCK(ScaledSquareRoot)
{
    const double under = b.In(1) * b.In(3) + b.In(4);
    b.State(1) = under;
    b.paramError(under < 0.0);
    if (under >= 0.0)
        b.Out(1) = b.In(2) * std::sqrt(under);
}
