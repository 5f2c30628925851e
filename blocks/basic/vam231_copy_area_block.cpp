#include "areacode.h"
#include "block.h"

#include <cstring>

namespace {
// Codes are compared exactly here: 2.5 selects no area.
areacode::Target exactTarget(double code)
{
    if (!(code >= 1.0 && code <= 27.0) || code != std::trunc(code))
        return areacode::kNoArea;
    return areacode::target(static_cast<std::int64_t>(code));
}
bool codeInRange(double code) { return (0.0 < code && code < 15.0) || (20.0 < code && code < 28.0); }
} // namespace

// Copies In6 elements from element In3 (from 0) of area In2 to element In5 of area In4. Elements are
// those of the source area; Out1 counts the copies (1..100000000), Out2 flags a refused call.
VAM_BLOCK(CopyAreaBlock)
{
    // Flagged whether or not the block is enabled.
    if (!codeInRange(b.In(2)))
        b.Out(2) = 1.0;
    if (!codeInRange(b.In(4)))
        b.Out(2) = 1.0;
    const areacode::Target source = exactTarget(b.In(2));
    const areacode::Target destination = exactTarget(b.In(4));
    if (!blk::intPartOne(b.In(1)))
        return;

    const std::int64_t e = source.runSize;
    const std::int64_t from = blk::toInt(b.In(3)) * e;
    const std::int64_t to = blk::toInt(b.In(5)) * e;
    const std::int64_t length = blk::toInt(b.In(6)) * e;
    if (source.slot == areacode::Slot::None || destination.slot == areacode::Slot::None || from < 0 || to < 0 ||
        length <= 0 || !areacode::fits(source.area, from, length) || !areacode::fits(destination.area, to, length)) {
        b.Out(2) = 1.0;
        return;
    }
    b.Out(2) = 0.0;
    std::memmove(b.area(destination.area) + to, b.area(source.area) + from, static_cast<std::size_t>(length));
    std::int64_t copies = blk::toInt(b.Out(1)) + std::int64_t{1};
    if (copies > 100000000)
        copies = 1;
    b.Out(1) = static_cast<double>(copies);
}
