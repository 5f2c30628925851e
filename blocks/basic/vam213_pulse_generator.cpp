#include "block.h"

// Square wave: In2 seconds high, In3 seconds low, starting low; State1 counts the phase in ms.
VAM_BLOCK(PulseGenerator)
{
    if (!(b.In(2) > 0.0 || b.In(3) < 99999.9))
        return;
    if (!blk::isOn(b.In(1))) {
        b.State(1) = 0.0;
        b.Out(1) = 0.0;
        return;
    }
    b.State(1) = b.State(1) + b.dt();
    if (b.State(1) >= b.In(3) * 1000.0 && b.Out(1) == 0.0) {
        b.Out(1) = 1.0;
        b.State(1) = 0.0;
    }
    // In the same call: with no high time the low phase's end is undone at once.
    if (b.State(1) >= b.In(2) * 1000.0 && b.Out(1) == 1.0) {
        b.Out(1) = 0.0;
        b.State(1) = 0.0;
    }
}
