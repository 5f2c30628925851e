#include "block.h"

// The line through (x1, y1) = (In2, In3) and (x2, y2) = (In4, In5), clamped to y1 at or below x1 and
// to y2 above x2. Without x2 > x1 the output holds.
VAM_BLOCK(LinearScale)
{
    if (!(b.In(4) > b.In(2)))
        return;
    const double slope = (b.In(5) - b.In(3)) / (b.In(4) - b.In(2));
    b.Out(1) = (b.In(1) - b.In(2)) * slope + b.In(3);
    if (b.In(1) > b.In(4))
        b.Out(1) = b.In(5);
    if (b.In(1) <= b.In(2))
        b.Out(1) = b.In(3);
}
