#include "block.h"

// Raise/lower set point around the base In4 at In7 per minute, limited to In6..In5. State1 is
// the offset from the base, so a change of the base moves the output with it.
VAM_BLOCK(MotorPotentiometer)
{
    b.paramError(b.In(7) < 0 || b.In(6) > b.In(5));
    if (b.In(7) >= 0) {
        if (blk::isOn(b.In(1)) && blk::isOff(b.In(2)))
            b.State(1) = b.State(1) + b.In(7) * b.dt() / 60000;
        if (blk::isOff(b.In(1)) && blk::isOn(b.In(2)))
            b.State(1) = b.State(1) - b.In(7) * b.dt() / 60000;
        if (b.output1Forced())
            b.State(1) = b.forceValue1() - b.In(4);
    }
    b.Out(1) = b.In(4) + b.State(1);
    if (blk::isOn(b.In(3))) {
        b.Out(1) = b.In(4);
        b.State(1) = b.Out(1) - b.In(4);
    }
    if (b.Out(1) > b.In(5)) {
        b.Out(1) = b.In(5);
        b.State(1) = b.Out(1) - b.In(4);
    }
    if (b.Out(1) < b.In(6)) {
        b.Out(1) = b.In(6);
        b.State(1) = b.Out(1) - b.In(4);
    }
}
