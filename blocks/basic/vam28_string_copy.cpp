#include "stringrecord.h"

#include <cstring>

// Copies the whole source record In1 (all 32 bits of its unsigned integer part) into the element's
// record pointNo. The source is left as it is and the destination becomes its exact copy.
VAM_BLOCK(StringCopy)
{
    unsigned char *destination = strrec::record(b, b.pointNo());
    const unsigned char *source = strrec::record(b, blk::toUInt(b.In(1)));
    if (destination && source)
        std::memmove(destination, source, strrec::kSize);
}
