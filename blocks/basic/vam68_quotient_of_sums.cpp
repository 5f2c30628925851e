#include "block.h"

// (In1 × In2 + In3) / (In4 × In5 + In6); a zero denominator holds the output.
VAM_BLOCK(QuotientOfSums)
{
    const double num = b.In(1) * b.In(2) + b.In(3);
    const double den = b.In(4) * b.In(5) + b.In(6);
    if (den == 0.0) {
        b.paramError(true);
        return;
    }
    b.paramError(false);
    b.Out(1) = num / den;
}
