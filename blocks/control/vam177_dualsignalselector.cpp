#include "block.h"

// Two redundant measurements with bad flags: one value and an alarm when both are bad or the
// good ones disagree by more than In6. Out1 keeps the last good selection meanwhile.
VAM_BLOCK(DualSignalSelector)
{
    using blk::isOff;
    using blk::isOn;
    const double a = b.In(1), c = b.In(3);
    if (isOn(b.In(2)) && isOn(b.In(4))) {
        b.Out(2) = 1.0;
    } else if (isOn(b.In(2)) && isOff(b.In(4))) {
        b.Out(1) = c;
        b.Out(2) = 0.0;
    } else if (isOff(b.In(2)) && isOn(b.In(4))) {
        b.Out(1) = a;
        b.Out(2) = 0.0;
    } else if (isOff(b.In(2)) && isOff(b.In(4))) {
        const double d = std::fabs(a - c);
        if (b.In(6) < d) {
            b.Out(2) = 1.0;
            return;
        }
        b.Out(2) = 0.0;
        const double mode = b.In(5);
        if (mode == 0.0)
            b.Out(1) = (a + c) / 2;
        else if (mode == 1.0)
            b.Out(1) = a < c ? a : c;
        else if (mode == 2.0 || mode == 3.0)
            b.Out(1) = a > c ? a : c;
        else if (mode == 4.0)
            b.Out(1) = a;
        else if (mode == 5.0)
            b.Out(1) = c;
    }
}
