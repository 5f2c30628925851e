#include "block.h"

// A selector other than exactly 0 or 1 holds the output.
VAM_BLOCK(Select2)
{
    if (blk::isOn(b.In(3)))
        b.Out(1) = b.In(2);
    if (blk::isOff(b.In(3)))
        b.Out(1) = b.In(1);
}
