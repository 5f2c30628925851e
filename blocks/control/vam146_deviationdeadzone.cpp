#include "block.h"

// Dead band on the deviation of two scaled signals, output limits and limit alarms.
VAM_BLOCK(DeviationDeadZone)
{
    const double d = (b.In(1) * b.In(7) + b.In(8)) - (b.In(2) * b.In(9) + b.In(10));
    const double hi = b.In(3), lo = b.In(4), band = b.In(5), margin = b.In(6);
    if (d >= hi + band)
        b.Out(1) = hi;
    else if (band < d && d < hi + band)
        b.Out(1) = d - band;
    else if ((0 - band) <= d && d <= band)
        b.Out(1) = 0.0;
    else if (lo - band < d && d < (0 - band))
        b.Out(1) = band + d;
    else if (d <= lo - band)
        b.Out(1) = lo;
    b.Out(3) = blk::truth(d > hi + margin);
    b.Out(4) = blk::truth(d < lo - margin);
    b.Out(2) = blk::truth(b.Out(3) == 1.0 || b.Out(4) == 1.0);
}
