#include "block.h"

VAM_BLOCK(DeviationAlarm)
{
    const double upper = b.In(3);
    const double lower = b.In(4);
    b.paramError(upper < lower);
    // Compared as the float the deviation would be stored as.
    const double d = blk::asFloat(b.In(1) - b.In(2));
    if (upper >= lower)
        b.Out(1) = blk::truth(d >= upper || d <= lower);
}
