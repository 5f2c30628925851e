#include "block.h"

// A zero divisor holds the output.
VAM_BLOCK(Divide)
{
    if (b.In(2) == 0.0) {
        b.paramError(true);
        return;
    }
    b.paramError(false);
    b.Out(1) = b.In(1) / b.In(2);
}
