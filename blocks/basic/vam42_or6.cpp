#include "block.h"

// Only linked inputs take part; any value but 0 counts as true.
VAM_BLOCK(Or6)
{
    b.Out(1) = 0.0;
    for (int k = 1; k <= 6; ++k) {
        if (b.Linked(k) && blk::nonZero(b.In(k))) {
            b.Out(1) = 1.0;
            return;
        }
    }
}
