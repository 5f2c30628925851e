/*
 * Out1 = the record's length byte, or 0 without a record.
 */
#include "stringrecord.h"

VAM_BLOCK(StringLength)
{
    const unsigned char *r = strrec::at(b, b.In(1));
    b.Out(1) = r ? r[0] : 0.0;
}
