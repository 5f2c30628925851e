#include "stringrecord.h"

// Out1 = record In2 when In3 (low 16 bits) is not 0, else record In1; 0 unless both are valid.
VAM_BLOCK(StringSelect)
{
    const std::uint32_t a = strrec::number(b.In(1));
    const std::uint32_t c = strrec::number(b.In(2));
    if (strrec::valid(a) && strrec::valid(c))
        b.Out(1) = blk::low16(blk::toUInt(b.In(3))) != 0 ? c : a;
    else
        b.Out(1) = 0.0;
}
