#include "block.h"

// atan(In1 / In2) in degrees, State1 in radians; the quadrant of the signs is not resolved.
VAM_BLOCK(ArcTangentRatio)
{
    b.paramError(b.In(2) == 0.0);
    if (b.In(2) != 0.0) {
        b.State(1) = std::atan(b.In(1) / b.In(2));
        b.Out(1) = blk::radToDeg(b.State(1));
    }
}
