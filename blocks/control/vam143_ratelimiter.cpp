#include "block.h"

// Limits the rise and fall of In1 to In2 and In3 per minute; Out1 is its own memory.
VAM_BLOCK(RateLimiter)
{
    b.paramError(b.In(2) < 0 || b.In(3) < 0);
    if (blk::isOn(b.In(4)) && b.In(2) >= 0 && b.In(3) >= 0) {
        if (b.In(1) > b.Out(1)) {
            b.Out(1) = b.Out(1) + b.In(2) * b.dt() / 60000;
            if (b.Out(1) >= b.In(1))
                b.Out(1) = b.In(1);
        } else {
            b.Out(1) = b.Out(1) - b.In(3) * b.dt() / 60000;
            if (b.Out(1) <= b.In(1))
                b.Out(1) = b.In(1);
        }
        if (b.output1Forced())
            b.Out(1) = b.forceValue1();
    }
    if (blk::isOff(b.In(4)))
        b.Out(1) = b.In(1);
}
