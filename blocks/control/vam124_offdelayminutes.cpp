#include "delaytimer.h"

using namespace delaytimer;

// Level-triggered: times whenever In1 is 0, also when it never was on.
VAM_BLOCK(OffDelayMinutes)
{
    if (!presetUsable(b))
        return;
    double &elapsed = b.State(1);
    if (b.In(1) == 0.0) {
        advance(b, elapsed, kMinutes);
        runOut(b, elapsed, kMinutes, true);
    } else {
        rest(b, elapsed, true);
    }
}
