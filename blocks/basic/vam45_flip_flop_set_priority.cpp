#include "block.h"

// The outputs are the latch's memory.
VAM_BLOCK(FlipFlopSetPriority)
{
    if (blk::isOn(b.In(1))) {
        b.Out(1) = 1.0;
        b.Out(2) = 0.0;
    } else if (blk::isOn(b.In(2))) {
        b.Out(1) = 0.0;
        b.Out(2) = 1.0;
    }
}
