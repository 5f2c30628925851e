#include "block.h"

// acos(In1 / In2) in degrees, State1 in radians. A zero denominator is an error; a ratio outside
// -1..1 only holds the outputs.
VAM_BLOCK(ArcCosineRatio)
{
    b.paramError(b.In(2) == 0.0);
    if (b.In(2) != 0.0) {
        const double r = b.In(1) / b.In(2);
        if (r <= 1.0 && r >= -1.0) {
            b.State(1) = std::acos(r);
            b.Out(1) = blk::radToDeg(b.State(1));
        }
    }
}
