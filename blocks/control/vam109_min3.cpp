/*
 * Takes the minimum pairwise through State1. A NaN reaches Out1 only from In3; one in In2 also
 * discards In1.
 */
#include "block.h"

VAM_BLOCK(Min3)
{
    b.State(1) = b.In(1) <= b.In(2) ? b.In(1) : b.In(2);
    b.Out(1) = b.State(1) <= b.In(3) ? b.State(1) : b.In(3);
}
