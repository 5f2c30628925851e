#include "block.h"

// One-call pulse when In1 falls from exactly 1 to anything below 1. State1 is In1 of the previous call.
VAM_BLOCK(FallingEdge)
{
    b.Out(1) = blk::truth(b.In(1) < 1.0 && b.State(1) == 1.0);
    b.State(1) = b.In(1);
}
