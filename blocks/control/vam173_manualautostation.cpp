#include "sourcewriteback.h"

// Auto/manual station with a delayed, latched deviation alarm. In auto the manual-value variable
// tracks the output, so switching to manual does not bump.
VAM_BLOCK(ManualAutoStation)
{
    using blk::isOn;
    b.paramError(b.In(9) < 0);
    if (b.In(9) >= 0) {
        if (isOn(b.In(1)) && isOn(b.In(3)))
            b.Out(2) = 1.0;
        // Manual wins when both requests come in one call.
        if (isOn(b.In(2)) && isOn(b.In(4)))
            b.Out(2) = 0.0;
        b.Out(1) = b.Out(2) == 0.0 ? b.In(6) : b.In(5);
        // The time outside the band adds up since the last reset; it is not cleared on return.
        const double d = b.Out(1) - b.In(7);
        if (d > b.In(8) || d < -b.In(8)) {
            b.State(1) = b.State(1) + b.dt();
            if (b.State(1) >= b.In(9) * 1000) {
                b.Out(3) = 1.0;
                b.State(1) = b.In(9) * 1000;
            }
        }
        if (isOn(b.In(10))) {
            b.Out(3) = 0.0;
            b.State(1) = 0.0;
        }
    }
    if (b.Out(2) == 1.0)
        blk::SourceWriteBack(b, 6, b.Out(1), blk::kTrackedVariables);
}
