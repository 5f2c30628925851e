#include "block.h"

// Maximum, minimum and mean since the last reset. The mean runs only while input 1 is linked;
// State1 is the count, State2 the sum. Out3 is the second record's first output.
VAM_BLOCK(RunningStatistics)
{
    const double x = b.In(1);
    if (x > b.Out(1))
        b.Out(1) = x;
    if (x < b.Out(2))
        b.Out(2) = x;
    if (b.Linked(1)) {
        b.State(1) = b.State(1) + 1.0;
        b.State(2) = b.State(2) + x;
        b.Out(3) = b.State(2) / b.State(1);
    } else {
        b.State(1) = 0.0;
        b.State(2) = 0.0;
    }
    if (b.In(4) == 1.0) {
        // So that the next sample replaces both extremes.
        b.Out(1) = -9999.99;
        b.Out(2) = 9999.99;
        b.State(1) = 0.0;
        b.State(2) = 0.0;
    }
}
