#include "block.h"

// Count = base In5 + offset State2, stepped by In6 on each rising edge of In1 and kept between the
// limits In3 (high) and In4 (low). A count pushed against a limit is re-based on it, so a step back
// leaves the limit at once. State1 is In1 of the previous call, State3 (second record) the count
// before limiting.
VAM_BLOCK(StepCounter)
{
    const double high = b.In(3);
    const double low = b.In(4);
    const double base = b.In(5);
    double &previous = b.State(1);
    double &offset = b.State(2);
    double &unlimited = b.State(3);
    if (b.In(2) == 1.0) {
        b.Out(1) = base;
        offset = 0.0;
    } else {
        if (b.In(1) == 1.0 && previous == 0.0)
            offset = offset + b.In(6);
        previous = b.In(1);
        unlimited = base + offset;
        b.Out(1) = unlimited;
        if (unlimited > high) {
            b.Out(1) = high;
            offset = high - base;
        }
        if (unlimited < low) {
            b.Out(1) = low;
            offset = low - base;
        }
        if (high < low) {
            b.Out(1) = low;
            offset = low - base;
        }
        if (b.output1Forced())
            offset = b.forceValue1() - base;
    }
    b.Out(2) = blk::truth(unlimited >= high || unlimited <= low);
    b.rangeError(b.Out(1) < -8388608 || b.Out(1) > 8388608);
}
