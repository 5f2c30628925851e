#include "sourcewriteback.h"

// Two-way switch; while source 1 is selected the variable behind source 0 follows it.
VAM_BLOCK(TrackingSwitch)
{
    if (blk::isOff(b.In(3)))
        b.Out(1) = b.In(1);
    if (blk::isOn(b.In(3))) {
        b.Out(1) = b.In(2);
        blk::SourceWriteBack(b, 1, b.In(2), blk::kTrackedVariables);
    }
}
