/*
 * Out1 = byte In3 (from 1) of area code In2; otherwise Out1 keeps its value.
 */
#include "areaops.h"

VAM_BLOCK(ReadByteArea)
{
    const areacode::Target t = areaops::codeOf(b.In(2));
    const unsigned char *p =
        areaops::valueAt(b, t, areacode::accepts(t, areacode::Slot::Byte), areaops::byteOffset(b.In(3)), 1);
    if (p && blk::isOn(b.In(1)))
        b.Out(1) = *p;
}
