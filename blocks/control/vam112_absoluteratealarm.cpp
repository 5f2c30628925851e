#include "block.h"

// Rate per second of either sign; State1 is the previous value. A zero dt divides by zero as
// IEEE says: a change is an infinite rate, no change NaN (no alarm).
VAM_BLOCK(AbsoluteRateAlarm)
{
    const double r = (b.In(1) - b.State(1)) / static_cast<double>(b.dt()) * 1000.0;
    double a;
    if (r > 0)
        a = r;
    else
        a = -r;
    b.Out(1) = blk::truth(b.In(2) < a);
    b.State(1) = b.In(1);
}
