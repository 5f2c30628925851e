#include "stringrecord.h"

#include <cstring>

// The decimal text of value into buffer (12 bytes or more), zero-terminated: no leading zeros, no
// plus sign, a minus sign for a negative value.
extern "C" void myitoa(std::int32_t value, char *buffer)
{
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        buffer[n++] = '-';
    buffer[n] = '\0';
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        const char t = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = t;
    }
}

// Record In5 = the decimal text of the integer part of In2.
VAM_BLOCK(IntToString)
{
    if (strrec::small(b.In(1)) == 0) {
        b.Out(1) = 0.0;
        return;
    }
    const std::uint32_t d = strrec::number(b.In(5));
    unsigned char *destination = strrec::record(b, d);
    if (!destination)
        return;
    char text[16] = {};
    myitoa(blk::toInt(b.In(2)), text);
    const std::size_t length = std::strlen(text);
    destination[0] = static_cast<unsigned char>(length);
    std::memcpy(destination + 1, text, length);
    b.Out(1) = d;
}
