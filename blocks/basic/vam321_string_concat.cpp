#include "stringrecord.h"

#include <cstring>

// Joins the texts of records In2..In7 into record In8, skipping invalid sources and any source that
// would take the text past 255 characters. The sources are read as they stand at the start of the
// call, so In8 may be one of them.
VAM_BLOCK(StringConcat)
{
    if (strrec::small(b.In(1)) == 0) {
        b.Out(1) = 0.0;
        return;
    }
    const std::uint32_t d = strrec::number(b.In(8));
    unsigned char *destination = strrec::record(b, d);
    if (!destination)
        return;
    unsigned char text[strrec::kSize];
    unsigned total = 0;
    for (int k = 2; k <= 7; ++k) {
        const unsigned char *source = strrec::at(b, b.In(k));
        if (!source)
            continue;
        const unsigned length = source[0];
        if (total + length <= 255) {
            std::memcpy(text + 1 + total, source + 1, length);
            total += length;
        }
    }
    // The bytes after the new text keep their old contents.
    destination[0] = static_cast<unsigned char>(total);
    std::memcpy(destination + 1, text + 1, total);
    b.Out(1) = d;
}
