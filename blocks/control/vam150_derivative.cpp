#include "block.h"

// Real differentiator: gain In2, time constant In3 s; Out1 is its own memory.
VAM_BLOCK(Derivative)
{
    b.paramError(b.In(3) < 0);
    if (b.In(3) > 0)
        b.Out(1) = (b.In(2) * (b.In(1) - b.State(1)) + b.Out(1)) * b.In(3) * 1000 / (b.In(3) * 1000 + b.dt());
    if (b.In(3) == 0.0)
        b.Out(1) = b.In(2) * (b.In(1) - b.State(1)) / b.dt();
    if (b.output1Forced())
        b.Out(1) = b.forceValue1();
    if (blk::isOff(b.In(4)) || b.In(3) < 0)
        b.Out(1) = 0.0;
    b.State(1) = b.In(1);
}
