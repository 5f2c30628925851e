#include "delaytimer.h"

using namespace delaytimer;

// Out1 follows In1 for at most the preset. State2 is the elapsed time.
VAM_BLOCK(LimitedPulseSeconds)
{
    if (!presetUsable(b))
        return;
    double &elapsed = b.State(2);
    if (b.In(1) == 1.0) {
        advance(b, elapsed, kSeconds);
        runOut(b, elapsed, kSeconds, true);
    } else {
        rest(b, elapsed, false);
    }
}
