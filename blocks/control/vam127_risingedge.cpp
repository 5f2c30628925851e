#include "block.h"

// One-call pulse when In1 rises from exactly 0 to any positive value. State1 is In1 of the previous call.
VAM_BLOCK(RisingEdge)
{
    b.Out(1) = blk::truth(b.In(1) > 0.0 && b.State(1) == 0.0);
    b.State(1) = b.In(1);
}
