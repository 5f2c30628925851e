#include "block.h"

// Only linked inputs take part; a linked input counts as false only when it is exactly 0.
VAM_BLOCK(And6)
{
    b.Out(1) = 1.0;
    for (int k = 1; k <= 6; ++k) {
        if (b.Linked(k) && blk::isOff(b.In(k))) {
            b.Out(1) = 0.0;
            return;
        }
    }
}
