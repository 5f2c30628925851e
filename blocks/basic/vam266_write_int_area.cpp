#include "areaops.h"

// Writes the unsigned integer part of In2 into slot In4 (from 1) of IntVariables: a negative value
// writes 0, unlike FillIntArea.
VAM_BLOCK(WriteIntArea)
{
    const areacode::Target t = areaops::codeOf(b.In(3));
    unsigned char *p = areaops::valueAt(b, t, areacode::accepts(t, areacode::Slot::Int) && t.singleWrite,
                                        areaops::slotOffset(b.In(4)), 4);
    if (p && blk::isOn(b.In(1)))
        le::putU32(p, blk::toUInt(b.In(2)));
}
