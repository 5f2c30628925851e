#include "block.h"

// Separate limits per second for rising and falling; State1 is the previous value. Negative
// limits are flagged but the alarms are evaluated anyway.
VAM_BLOCK(RiseFallRateAlarm)
{
    const double dt = static_cast<double>(b.dt());
    b.paramError(b.In(2) < 0 || b.In(3) < 0);
    b.Out(1) = blk::truth((b.In(1) - b.State(1)) / dt * 1000.0 > b.In(2));
    b.Out(2) = blk::truth((b.State(1) - b.In(1)) / dt * 1000.0 > b.In(3));
    b.State(1) = b.In(1);
}
