#include "block.h"

// In4 × tan(In1 × In2 + In3 degrees); State1 shows the angle in radians.
VAM_BLOCK(ScaledTangent)
{
    b.State(1) = blk::degToRad(b.In(1) * b.In(2) + b.In(3));
    b.Out(1) = b.In(4) * std::tan(b.State(1));
}
