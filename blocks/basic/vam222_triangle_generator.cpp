#include "block.h"

// Ramps Out1 by In1 per second between In3 and In2; State1 is the direction (0 rising, 1 falling).
VAM_BLOCK(TriangleGenerator)
{
    const double step = (b.In(1) * b.dt()) / 1000.0;
    if (b.State(1) == 0.0) {
        b.Out(1) = b.Out(1) + step;
        if (b.Out(1) >= b.In(2))
            b.State(1) = 1.0;
    }
    // The call that reaches the top turns back at once, so a value at or above In2 is never shown.
    if (b.State(1) == 1.0) {
        b.Out(1) = b.Out(1) - step;
        if (b.Out(1) <= b.In(3))
            b.State(1) = 0.0;
    }
}
