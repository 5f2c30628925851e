/*
 * Formats the current local time into a zeroed buffer, then stores it in the record as a length
 * byte and characters; Out1 gives the record number, or 0 when In1 turns the block off.
 */
#include "stringrecord.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Record In3 = the local date and/or time in the format In2 chooses (0..5; any other gives an empty text).
VAM_BLOCK(DateTimeToString)
{
    if (strrec::small(b.In(1)) == 0) {
        b.Out(1) = 0.0;
        return;
    }
    const unsigned format = strrec::small(b.In(2));
    const std::uint32_t d = strrec::number(b.In(3));
    unsigned char *destination = strrec::record(b, d);
    if (!destination)
        return;

    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t); // the engine thread must not share localtime's static result
    const int year = t.tm_year + 1900, month = t.tm_mon + 1, day = t.tm_mday;
    // Zeroed so that a format without a case leaves length 0.
    char text[strrec::kSize] = {};
    switch (format) {
    case 0:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, t.tm_hour, t.tm_min,
                      t.tm_sec);
        break;
    case 1: std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day); break;
    case 2: std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec); break;
    // Only the hour is padded: 09:05:07 becomes 09:5:7.
    case 3: std::snprintf(text, sizeof text, "%02d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec); break;
    // Two-digit year, month and day unpadded: 5 March 2024 becomes 24-3-5.
    case 4: std::snprintf(text, sizeof text, "%02d-%d-%d", year - 2000, month, day); break;
    case 5: std::snprintf(text, sizeof text, "%d:%d:%d", t.tm_hour, t.tm_min, t.tm_sec); break;
    default: break;
    }
    const std::size_t length = std::strlen(text);
    destination[0] = static_cast<unsigned char>(length);
    // No terminator is copied; bytes after the text keep their old contents.
    std::memcpy(destination + 1, text, length);
    b.Out(1) = d;
}
