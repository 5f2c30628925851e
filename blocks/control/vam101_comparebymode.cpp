/*
 * Compares In1 with In2 by the operator that In3 selects. Modes match exactly, so 1.5 holds the
 * output too; a NaN operand gives 1 only in mode 5.
 */
#include "block.h"

// A mode outside 0..5 leaves the output as it was.
VAM_BLOCK(CompareByMode)
{
    const double mode = b.In(3);
    const double x = b.In(1);
    const double y = b.In(2);
    if (mode == 0.0)
        b.Out(1) = blk::truth(x > y);
    else if (mode == 1.0)
        b.Out(1) = blk::truth(x >= y);
    else if (mode == 2.0)
        b.Out(1) = blk::truth(x < y);
    else if (mode == 3.0)
        b.Out(1) = blk::truth(x <= y);
    else if (mode == 4.0)
        b.Out(1) = blk::truth(x == y);
    else if (mode == 5.0)
        b.Out(1) = blk::truth(x != y);
}
