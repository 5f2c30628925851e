#include "block.h"

// The dead band applies only on the way back from a limit: a value moving toward the limit it
// left keeps the alarm. State1 is the previous value, State2 the direction of the last change.
VAM_BLOCK(HighLowAlarm)
{
    const double x = b.In(1);
    const double high = b.In(2);
    const double low = b.In(3);
    const double band = b.In(4);
    const bool valid = (low >= 0) && (high > low) && (high - band > low + band);
    b.paramError(!valid);

    if (x != b.State(1))
        b.State(2) = blk::truth(x > b.State(1));
    b.State(1) = x;

    if (!valid)
        return;
    if (x >= high)
        b.Out(1) = 1.0;
    if (x <= low)
        b.Out(1) = 1.0;
    if (b.State(2) == 1.0 && low + band <= x && x < high)
        b.Out(1) = 0.0;
    if (b.State(2) == 0.0 && low < x && x <= high - band)
        b.Out(1) = 0.0;
}
