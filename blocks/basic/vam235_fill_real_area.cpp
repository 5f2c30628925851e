#include "areaops.h"

// Stores In2 as float32 into In5 slots from slot In4 (from 1) of the area of code In3.
VAM_BLOCK(FillRealArea)
{
    const float value = conv::toFloat(b.In(2));
    areaops::fill(b, areacode::Slot::Float, blk::toInt((b.In(4) - 1.0) * 4.0), 4,
                  [value](unsigned char *p) { le::putF32(p, value); });
}
