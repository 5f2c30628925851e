#include "block.h"

// First-order lag with time constant In2 s. The step is taken from Out1 against the filter value
// of State1, so after a time in follow mode the filter resumes from the last input.
VAM_BLOCK(FirstOrderLag)
{
    b.paramError(b.In(2) < 0);
    if (blk::isOn(b.In(3)) && b.In(2) >= 0) {
        b.Out(1) = b.Out(1) + (b.In(1) - b.State(1)) * b.dt() / (b.In(2) * 1000 + b.dt());
        b.State(1) = b.Out(1);
        if (b.output1Forced())
            b.Out(1) = b.forceValue1();
    }
    if (blk::isOff(b.In(3)) || b.In(2) <= 0)
        b.Out(1) = b.In(1);
}
