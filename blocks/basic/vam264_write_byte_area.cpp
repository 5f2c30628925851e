#include "areaops.h"

// Writes the low 8 bits of In2 into byte In4 (from 1) of the area of code In3, or, for the codes
// 50001..50007, into a service disable flag of Attributes (In4 unused). Input areas are refused.
VAM_BLOCK(WriteByteArea)
{
    if (!blk::isOn(b.In(1)))
        return;
    const std::uint8_t value = blk::low8(blk::toUInt(b.In(2)));
    const std::uint32_t code = blk::low16(blk::toUInt(b.In(3)));
    if (const unsigned flag = areacode::serviceDisableByte(code)) {
        b.area(station::Attributes)[flag] = value;
        return;
    }
    const areacode::Target t = areacode::target(code);
    if (unsigned char *p = areaops::valueAt(b, t, areacode::accepts(t, areacode::Slot::Byte) && t.singleWrite,
                                            areaops::byteOffset(b.In(4)), 1))
        *p = value;
}
