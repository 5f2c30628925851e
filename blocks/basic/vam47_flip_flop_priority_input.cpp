#include "block.h"

// With set and reset both on, In3 says what the latch holds.
VAM_BLOCK(FlipFlopPriorityInput)
{
    if (blk::isOn(b.In(1)))
        b.Out(1) = blk::isOn(b.In(2)) ? b.In(3) : 1.0;
    else if (blk::isOn(b.In(2)))
        b.Out(1) = 0.0;
}
