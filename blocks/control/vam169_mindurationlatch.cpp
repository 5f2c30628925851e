#include "block.h"

// Latches Out1 at the first quiet call (In2 == 0) after In2 has been on without a break for the
// minimum duration; In1 == 1 restarts the measurement, In3 resets. State1 is the measured time,
// State2 1 while the minimum has not been reached.
VAM_BLOCK(MinDurationLatch)
{
    const double minimum = b.In(4);
    double &elapsed = b.State(1);
    double &pending = b.State(2);
    b.paramError(minimum < 0);
    if (minimum >= 0) {
        const double limit = minimum * 1000;
        if (b.In(1) == 1.0)
            elapsed = 0.0;
        elapsed = elapsed + b.dt();
        if (elapsed < limit) {
            pending = 1.0;
            if (b.In(2) == 0.0)
                elapsed = 0.0;
        }
        if (pending == 1.0 && elapsed >= limit) {
            pending = 0.0;
            elapsed = limit;
        }
        if (pending == 0.0 && b.In(2) == 0.0)
            b.Out(1) = 1.0;
    }
    if (b.In(3) == 1.0) {
        b.Out(1) = 0.0;
        elapsed = 0.0;
    }
}
