#include "block.h"

// Ramps Out1 toward In1; Out2 tells whether it got there. A negative rate is reported and
// still applied, so the output then runs away from the target.
VAM_BLOCK(RampToTarget)
{
    b.paramError(b.In(4) < 0);
    if (blk::isOff(b.In(2)) && blk::isOff(b.In(3))) {
        const double s = b.In(4) * b.dt() / 1000;
        if (b.In(1) > b.Out(1)) {
            b.Out(1) = b.Out(1) + s;
            b.Out(2) = 0.0;
            if (b.Out(1) >= b.In(1)) {
                b.Out(1) = b.In(1);
                b.Out(2) = 1.0;
            }
        }
        if (b.In(1) < b.Out(1)) {
            b.Out(1) = b.Out(1) - s;
            b.Out(2) = 0.0;
            if (b.Out(1) <= b.In(1)) {
                b.Out(1) = b.In(1);
                b.Out(2) = 1.0;
            }
        }
    }
    if (b.output1Forced())
        b.Out(1) = b.forceValue1();
    if (blk::isOn(b.In(3)))
        b.Out(1) = b.In(1);
}
