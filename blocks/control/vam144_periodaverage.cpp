#include "block.h"

// Mean of the samples of each period of In2 s; the overshoot of the last call is not carried.
VAM_BLOCK(PeriodAverage)
{
    b.paramError(b.In(2) < 0);
    if (blk::isOff(b.In(3)) && b.In(2) >= 0) {
        b.State(2) = b.State(2) + b.In(1);
        b.State(3) = b.State(3) + 1;
        b.State(1) = b.State(1) + b.dt();
        if (b.State(1) >= b.In(2) * 1000) {
            b.Out(1) = b.State(2) / b.State(3);
            b.State(1) = 0.0;
            b.State(2) = 0.0;
            b.State(3) = 0.0;
        }
    }
    if (blk::isOn(b.In(3))) {
        b.State(1) = 0.0;
        b.State(2) = 0.0;
        b.State(3) = 0.0;
    }
}
