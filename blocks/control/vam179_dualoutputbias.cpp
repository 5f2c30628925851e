#include "sourcewriteback.h"

// Splits a demand into two outputs around a bias. While either side is manual the bias variable
// receives the bias that reproduces the present outputs, so returning to auto does not bump.
VAM_BLOCK(DualOutputBias)
{
    using blk::isOff;
    using blk::isOn;
    const double hi = b.In(7), lo = b.In(8);
    b.paramError(hi < lo);
    const double a1 = b.In(4), a2 = b.In(6);
    if (isOff(a1) && isOff(a2)) {
        b.Out(1) = b.In(3);
        b.Out(2) = b.In(5);
    } else if (isOn(a1) && isOff(a2)) {
        b.Out(2) = b.In(5);
        b.Out(1) = (b.In(1) + b.In(1)) - b.Out(2);
    } else if (isOff(a1) && isOn(a2)) {
        b.Out(1) = b.In(3);
        b.Out(2) = (b.In(1) + b.In(1)) - b.Out(1);
    } else if (isOn(a1) && isOn(a2)) {
        b.Out(1) = b.In(1) + b.In(2);
        b.Out(2) = b.In(1) - b.In(2);
    }
    const double bias = blk::asFloat((b.Out(1) - b.Out(2)) / 2);
    if (isOff(a1) || isOff(a2))
        blk::SourceWriteBack(b, 2, bias, blk::kTrackedVariables);
    // With hi < lo both outputs end at lo.
    if (b.Out(1) > hi)
        b.Out(1) = hi;
    if (b.Out(2) > hi)
        b.Out(2) = hi;
    if (b.Out(1) < lo)
        b.Out(1) = lo;
    if (b.Out(2) < lo)
        b.Out(2) = lo;
    b.Out(3) = bias;
}
