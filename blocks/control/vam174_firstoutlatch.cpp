#include "block.h"

// Latches the number of the first alarm input to come on (the highest of several in one call)
// until In11 resets it. In7..In11 come from the second record.
VAM_BLOCK(FirstOutLatch)
{
    if (b.Out(1) == 0.0) {
        for (int k = 1; k <= 10; ++k) {
            if (b.In(k) == 1.0)
                b.Out(1) = k;
        }
    }
    if (b.In(11) == 1.0)
        b.Out(1) = 0.0;
}
