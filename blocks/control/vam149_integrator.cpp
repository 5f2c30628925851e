#include "block.h"

// Integrates In1 over In2 s between In4 and In3; Out1 is its own memory.
VAM_BLOCK(Integrator)
{
    b.paramError(b.In(3) < b.In(4));
    if (b.In(3) > b.In(4) && b.In(2) > 0)
        b.Out(1) = b.Out(1) + b.In(1) * b.dt() / (b.In(2) * 1000);
    // Both clamps always run; with inverted limits the lower one wins.
    if (b.Out(1) >= b.In(3))
        b.Out(1) = b.In(3);
    if (b.Out(1) <= b.In(4))
        b.Out(1) = b.In(4);
    if (b.output1Forced())
        b.Out(1) = b.forceValue1();
    if (blk::isOn(b.In(5)))
        b.Out(1) = b.In(4);
}
