#include "block.h"

// Mode 0 truncates, 1 adds 0.5 and 2 adds 0.999999 before truncating toward zero. A mode outside
// 0..2 is an error and rounds by mode 1; a fractional mode inside the range rounds by mode 1 too.
VAM_BLOCK(Round)
{
    const double mode = b.In(2);
    b.paramError(mode > 2.0 || mode < 0.0);
    b.State(1) = (0.0 <= mode && mode <= 2.0) ? mode : 1.0;
    std::int32_t r;
    if (b.State(1) == 0.0)
        r = blk::toInt(b.In(1));
    else if (b.State(1) == 2.0)
        r = blk::toInt(b.In(1) + 0.999999);
    else
        r = blk::toInt(b.In(1) + 0.5);
    b.Out(1) = static_cast<double>(r);
}
