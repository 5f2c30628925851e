#include "stringrecord.h"

#include <cstring>

// Out1 = the text of record In1 read as atoi reads it (white space, a sign, digits), never past the
// text's own characters; a number beyond the 32-bit range gives the nearest end. The bytes after the
// text are zeroed.
VAM_BLOCK(StringToInt)
{
    unsigned char *r = strrec::at(b, b.In(1));
    if (!r) {
        b.Out(1) = 0.0;
        return;
    }
    const unsigned length = r[0];
    std::memset(r + 1 + length, 0, strrec::kSize - 1 - length);

    const unsigned char *c = r + 1;
    const unsigned char *end = c + length;
    while (c < end && (*c == ' ' || (*c >= '\t' && *c <= '\r')))
        ++c;
    bool negative = false;
    if (c < end && (*c == '+' || *c == '-'))
        negative = *c++ == '-';
    std::int64_t magnitude = 0;
    constexpr std::int64_t kLimit = std::int64_t{1} << 31; // stops growing once past every int32
    for (; c < end && *c >= '0' && *c <= '9'; ++c) {
        if (magnitude <= kLimit)
            magnitude = magnitude * 10 + (*c - '0');
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    b.Out(1) = static_cast<double>(value);
}
