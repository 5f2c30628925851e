#include "block.h"

// Mean of In1 over a window of In4 seconds, counted in dt. State1 is the window's elapsed
// milliseconds, State2 the sum, State3 the sample count, State4 the mean so far. A window that is
// not longer than the task's elapsed time accumulates nothing.
VAM_BLOCK(WindowAverage)
{
    const double window = b.In(4) * 1000.0;
    const double t = b.dt();
    b.paramError(t > window);
    if (window > t) {
        b.State(1) = b.State(1) + t;
        b.State(2) = b.State(2) + b.In(1);
        b.State(3) = b.State(3) + 1.0;
        b.State(4) = b.State(2) / b.State(3);
        if (b.State(1) >= window) {
            b.State(1) = 0.0;
            b.State(2) = 0.0;
            b.State(3) = 0.0;
        }
        if (blk::isOn(b.In(2)))
            b.Out(1) = b.State(4);
    }
    if (blk::isOn(b.In(3))) {
        b.State(1) = 0.0;
        b.State(2) = 0.0;
        b.State(3) = 0.0;
    }
}
