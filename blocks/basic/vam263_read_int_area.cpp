#include "areaops.h"

// The slot is read unsigned: a stored -1 gives 4294967295.
VAM_BLOCK(ReadIntArea)
{
    const areacode::Target t = areaops::codeOf(b.In(2));
    const unsigned char *p =
        areaops::valueAt(b, t, areacode::accepts(t, areacode::Slot::Int), areaops::slotOffset(b.In(3)), 4);
    if (p && blk::isOn(b.In(1)))
        b.Out(1) = le::u32(p);
}
