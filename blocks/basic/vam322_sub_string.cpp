#include "stringrecord.h"

#include <cstring>

// Record In5 = In4 characters of record In2 from position In3 (from 1). A range outside the source's
// text, and a start of 0, which would take the length byte for a character, are refused.
VAM_BLOCK(SubString)
{
    if (strrec::small(b.In(1)) == 0) {
        b.Out(1) = 0.0;
        return;
    }
    const std::uint32_t d = strrec::number(b.In(5));
    unsigned char *destination = strrec::record(b, d);
    const unsigned char *source = strrec::at(b, b.In(2));
    const unsigned start = strrec::small(b.In(3));
    const unsigned count = strrec::small(b.In(4));
    if (!destination || !source || start == 0 || start - 1 + count > source[0])
        return;
    std::memmove(destination + 1, source + start, count); // the destination may be the source
    destination[0] = static_cast<unsigned char>(count);
    b.Out(1) = d;
}
