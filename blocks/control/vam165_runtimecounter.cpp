#include "block.h"

#include <cstdint>

// Whole seconds of running (Out1) and stopped (Out2) time; the milliseconds not yet counted stay
// in State1 and State2 so that no time is lost in the carry. A forced output becomes its count.
namespace {
void carrySeconds(double &count, double &milliseconds)
{
    const std::int32_t s = blk::toInt(milliseconds) / 1000;
    count = count + s;
    milliseconds = milliseconds - 1000 * s;
}
} // namespace

VAM_BLOCK(RunTimeCounter)
{
    double &running = b.State(1);
    double &stopped = b.State(2);
    if (b.In(1) == 1.0 && b.In(2) == 0.0)
        running = running + b.dt();
    if (b.In(1) == 0.0 && b.In(2) == 0.0)
        stopped = stopped + b.dt();
    if (b.output1Forced()) {
        b.Out(1) = b.forceValue1();
        running = 0.0;
    }
    if (b.output2Forced()) {
        b.Out(2) = b.forceValue2();
        stopped = 0.0;
    }
    if (b.In(3) == 1.0) {
        b.Out(1) = 0.0;
        b.Out(2) = 0.0;
        running = 0.0;
        stopped = 0.0;
    }
    carrySeconds(b.Out(1), running);
    carrySeconds(b.Out(2), stopped);
    b.rangeError(b.Out(1) > 2147483647 || b.Out(2) > 2147483647);
}
