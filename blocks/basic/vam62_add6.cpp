#include "block.h"

// Summed from +0.0, so six inputs of -0.0 give +0.0.
VAM_BLOCK(Add6)
{
    b.Out(1) = 0.0;
    for (int k = 1; k <= 6; ++k)
        b.Out(1) = b.Out(1) + b.In(k);
}
