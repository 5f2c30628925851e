#include "stringrecord.h"

// Out1 = 1.0 when In4 characters from position In3 (from 1) are the same in records In1 and In2. A
// range outside either text, and a start of 0, give 0.0; a count of 0 leaves Out1 as it was.
VAM_BLOCK(SubStringCompare)
{
    const unsigned char *a = strrec::at(b, b.In(1));
    const unsigned char *c = strrec::at(b, b.In(2));
    const unsigned start = strrec::small(b.In(3));
    const unsigned count = strrec::small(b.In(4));
    if (!a || !c || start == 0 || start - 1 + count > a[0] || start - 1 + count > c[0]) {
        b.Out(1) = 0.0;
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (a[start + i] != c[start + i]) {
            b.Out(1) = 0.0;
            return;
        }
        b.Out(1) = 1.0;
    }
}
