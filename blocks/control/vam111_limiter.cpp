#include "block.h"

// The lower limit is tested first; inverted or NaN limits hold the output.
VAM_BLOCK(Limiter)
{
    b.paramError(b.In(2) < b.In(3));
    if (b.In(2) >= b.In(3)) {
        if (b.In(1) <= b.In(3))
            b.Out(1) = b.In(3);
        else if (b.In(1) >= b.In(2))
            b.Out(1) = b.In(2);
        else
            b.Out(1) = b.In(1);
    }
}
