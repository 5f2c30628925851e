#include "block.h"

// Zero between the bounds, the distance beyond them outside. With inverted bounds the lower
// test is the later one and wins.
VAM_BLOCK(DeadZone)
{
    if (b.In(1) > b.In(2))
        b.Out(1) = b.In(1) - b.In(2);
    if (b.In(1) < b.In(3))
        b.Out(1) = b.In(1) - b.In(3);
    if (b.In(1) <= b.In(2) && b.In(1) >= b.In(3))
        b.Out(1) = 0.0;
}
