#include "delaytimer.h"

using namespace delaytimer;

// A started pulse runs its full length whatever In1 does; a trigger held past the pulse gives no
// second one. State1 is 1 while a pulse runs, State2 its elapsed time.
VAM_BLOCK(PulseSeconds)
{
    if (!presetUsable(b))
        return;
    double &running = b.State(1);
    double &elapsed = b.State(2);
    if (b.In(1) == 1.0 || running == 1.0) {
        running = 1.0;
        advance(b, elapsed, kSeconds);
        if (runOut(b, elapsed, kSeconds, true))
            running = 0.0;
    } else {
        rest(b, elapsed, false);
    }
}
