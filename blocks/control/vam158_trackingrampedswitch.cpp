#include "switchramp.h"

// Like the ramped switch, but the selected source's change since the last call is added at once,
// so the output follows it while the ramp closes the remaining gap.
VAM_BLOCK(TrackingRampedSwitch)
{
    b.paramError(b.In(4) < 0 || b.In(5) < 0);
    const double d1 = b.In(1) - b.State(1);
    const double d2 = b.In(2) - b.State(2);
    if (b.In(4) >= 0 && b.In(5) >= 0) {
        if (blk::isOn(b.In(3))) {
            b.Out(1) = b.Out(1) + d2;
            blk::switchRampStep(b, b.In(2), b.In(4));
        }
        if (blk::isOff(b.In(3))) {
            b.Out(1) = b.Out(1) + d1;
            blk::switchRampStep(b, b.In(1), b.In(5));
        }
    }
    b.State(1) = b.In(1);
    b.State(2) = b.In(2);
    if (b.output1Forced())
        b.Out(1) = b.forceValue1();
}
