#include "block.h"

// The deviation must stay outside the band for the delay before the alarm latches; In5 == 1
// resets it, any In5 but 0 stops the timing. State1 is the time spent outside, in ms.
VAM_BLOCK(DeviationAlarmDelayed)
{
    const double d = b.In(1) - b.In(2);
    const double band = b.In(3);
    const double delay = b.In(4);
    b.paramError(delay < 0);
    if (delay >= 0 && b.In(5) == 0.0) {
        if (d > band || d < -band) {
            b.State(1) = b.State(1) + b.dt();
            if (b.State(1) >= delay * 1000.0) {
                b.Out(1) = 1.0;
                b.State(1) = delay * 1000.0;
            }
        } else {
            b.State(1) = 0.0;
        }
    }
    if (b.In(5) == 1.0) {
        b.Out(1) = 0.0;
        b.State(1) = 0.0;
    }
}
