#include "areaops.h"

// Stores the signed integer part of In2 into In5 slots from slot In4 (from 1) of IntVariables.
VAM_BLOCK(FillIntArea)
{
    const std::int32_t value = blk::toInt(b.In(2));
    areaops::fill(b, areacode::Slot::Int, blk::toInt((b.In(4) - 1.0) * 4.0), 4,
                  [value](unsigned char *p) { le::putI32(p, value); });
}
