#include "block.h"

// A start pulse arms a delay that runs to its end without In1 and then latches Out1 until a reset.
// In2 cancels a running delay, In3 resets. State1 is the elapsed time, State2 1 while armed.
VAM_BLOCK(LatchedDelayTimer)
{
    const double delay = b.In(4);
    double &elapsed = b.State(1);
    double &armed = b.State(2);
    b.paramError(delay < 0);
    if (delay >= 0) {
        if (b.In(2) != 0.0) {
            elapsed = 0.0;
            armed = 0.0;
        } else if (b.In(1) == 1.0 || armed == 1.0) {
            armed = 1.0;
            elapsed = elapsed + b.dt();
            if (elapsed > delay * 1000) {
                b.Out(1) = 1.0;
                elapsed = delay * 1000;
                armed = 0.0;
            }
        }
    }
    if (b.In(3) == 1.0) {
        b.Out(1) = 0.0;
        elapsed = 0.0;
        armed = 0.0;
    }
}
