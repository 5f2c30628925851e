#include "block.h"

// Lead-lag: lag time In2 s, lead time In3 s. A negative or NaN time freezes the block.
VAM_BLOCK(LeadLag)
{
    b.paramError(b.In(2) < 0 || b.In(3) < 0);
    if (!(b.In(2) >= 0 && b.In(3) >= 0))
        return;
    if (blk::isOn(b.In(4))) {
        const double d = b.In(2) * 1000 + b.dt();
        const double lag = b.State(2) + (b.In(1) - b.State(2)) * b.dt() / d;
        const double lead = (b.In(1) - b.State(1)) * b.In(3) * 1000 / d;
        b.Out(1) = lag + lead;
        b.State(1) = b.In(1);
        b.State(2) = b.Out(1);
    }
    if (blk::isOff(b.In(4))) {
        b.Out(1) = b.In(1);
        b.State(1) = b.In(1);
        b.State(2) = b.In(1);
    }
}
