#include "areaops.h"

// Writes In2 as float32 into slot In4 (from 1) of the area of code In3. Input areas are refused.
VAM_BLOCK(WriteRealArea)
{
    const areacode::Target t = areaops::codeOf(b.In(3));
    unsigned char *p = areaops::valueAt(b, t, areacode::accepts(t, areacode::Slot::Float) && t.singleWrite,
                                        areaops::slotOffset(b.In(4)), 4);
    if (p && blk::isOn(b.In(1)))
        le::putF32(p, conv::toFloat(b.In(2)));
}
