#include "sourcewriteback.h"

// A timed pulse on the rising edge of a command; when the pulse ends the command variable
// behind In1 is cleared, which re-arms the block for the next command.
VAM_BLOCK(CommandPulseAutoReset)
{
    b.paramError(b.In(2) < 0);
    if (b.In(2) < 0)
        return;
    if (blk::isOn(b.In(1)) && b.State(2) == 0.0)
        b.Out(1) = 1.0;
    b.State(2) = b.In(1);
    if (b.Out(1) == 1.0) {
        b.State(1) = b.State(1) + b.dt();
        if (b.State(1) > b.In(2) * 1000) {
            b.Out(1) = 0.0;
            b.State(1) = 0.0;
            blk::SourceWriteBack(b, 1, 0.0, blk::kCommandFlags);
        }
    }
}
