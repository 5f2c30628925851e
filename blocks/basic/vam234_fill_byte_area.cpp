#include "areaops.h"

// Sets In5 bytes from byte In4 (from 1) of the area of code In3 to the low 8 bits of In2.
VAM_BLOCK(FillByteArea)
{
    const auto value = blk::low8(static_cast<std::uint32_t>(blk::toInt(b.In(2))));
    areaops::fill(b, areacode::Slot::Byte, blk::toInt(b.In(4) - 1.0), 1, [value](unsigned char *p) { *p = value; });
}
