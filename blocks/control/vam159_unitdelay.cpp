#include "block.h"

// In1 of the previous call, as its float32 state kept it.
VAM_BLOCK(UnitDelay)
{
    b.Out(1) = b.State(1);
    b.State(1) = b.In(1);
}
