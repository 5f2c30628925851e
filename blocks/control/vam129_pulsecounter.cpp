#include "block.h"

// Counts rising edges of In1 in Out1 itself; In2 > 0 resets. The range bit shows a count carried
// in above 9999999, which keeps counting. A forced Out1 becomes the count.
VAM_BLOCK(PulseCounter)
{
    b.rangeError(b.Out(1) > 9999999);
    if (b.In(2) > 0.0) {
        b.Out(1) = 0.0;
    } else if (b.In(1) > 0.0 && b.State(1) == 0.0) {
        b.Out(1) = b.Out(1) + 1.0;
        if (b.output1Forced())
            b.Out(1) = b.forceValue1();
    }
    b.State(1) = b.In(1);
}
