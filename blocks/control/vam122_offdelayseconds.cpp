#include "delaytimer.h"

using namespace delaytimer;

// Edge-triggered: times only after In1 falls from 1 to 0 (the delay starts at 1 ms); a rise stops
// it. State2 is In1 of the previous call.
VAM_BLOCK(OffDelaySeconds)
{
    if (!presetUsable(b))
        return;
    double &elapsed = b.State(1);
    double &previous = b.State(2);
    if (b.In(1) == 0.0 && previous == 1.0)
        elapsed = 1.0;
    adoptForcedRemaining(b, elapsed, kSeconds);
    if (elapsed > 0) {
        elapsed = elapsed + b.dt();
        runOut(b, elapsed, kSeconds, true);
    }
    if (b.In(1) == 1.0 && previous == 0.0)
        rest(b, elapsed, true);
    previous = b.In(1);
}
