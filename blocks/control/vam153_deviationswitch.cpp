#include "block.h"

// Out1 when In1 exceeds In2 by more than In4, Out2 when it falls short by more; each drops after
// In5 s spent back inside the band in total since it was last released.
VAM_BLOCK(DeviationSwitch)
{
    b.paramError(b.In(5) <= 0);
    const double d = b.In(1) - b.In(2);
    const double threshold = b.In(4);
    if (b.In(5) > 0) {
        if (d > threshold)
            b.Out(1) = 1.0;
        if (d < (0 - threshold))
            b.Out(2) = 1.0;
        if (b.Out(1) == 1.0 && d <= threshold) {
            b.State(1) = b.State(1) + b.dt();
            if (b.State(1) >= b.In(5) * 1000) {
                b.Out(1) = 0.0;
                b.State(1) = 0.0;
            }
        }
        if (b.Out(2) == 1.0 && d >= (0 - threshold)) {
            b.State(2) = b.State(2) + b.dt();
            if (b.State(2) >= b.In(5) * 1000) {
                b.Out(2) = 0.0;
                b.State(2) = 0.0;
            }
        }
    }
    if (blk::isOn(b.In(3))) {
        b.Out(1) = 0.0;
        b.Out(2) = 0.0;
        b.State(1) = 0.0;
        b.State(2) = 0.0;
    }
}
