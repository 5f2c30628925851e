#include "block.h"

// Switches on at the limit and off below limit - hysteresis; in between the output holds.
VAM_BLOCK(LimitSwitchHigh)
{
    const double x = b.In(1);
    const double limit = b.In(2);
    const double hysteresis = b.In(3);
    b.paramError(hysteresis < 0);
    if (hysteresis >= 0) {
        if (x >= limit)
            b.Out(1) = 1.0;
        if (x < limit - hysteresis)
            b.Out(1) = 0.0;
    }
}
