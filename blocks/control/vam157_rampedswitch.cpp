#include "switchramp.h"

// Switches between two sources by ramping Out1 from one to the other.
VAM_BLOCK(RampedSwitch)
{
    b.paramError(b.In(4) < 0 || b.In(5) < 0);
    if (b.In(4) < 0 || b.In(5) < 0)
        return;
    if (blk::isOn(b.In(3)))
        blk::switchRampStep(b, b.In(2), b.In(4));
    if (blk::isOff(b.In(3)))
        blk::switchRampStep(b, b.In(1), b.In(5));
    // The ramp goes on from a forced value.
    if (b.output1Forced())
        b.Out(1) = b.forceValue1();
}
