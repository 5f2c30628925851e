#include "areaops.h"

// SystemStatus (code 6) is read as float32 slots too.
VAM_BLOCK(ReadRealArea)
{
    const areacode::Target t = areaops::codeOf(b.In(2));
    const unsigned char *p =
        areaops::valueAt(b, t, areacode::accepts(t, areacode::Slot::Float), areaops::slotOffset(b.In(3)), 4);
    if (p && blk::isOn(b.In(1)))
        b.Out(1) = le::f32(p);
}
