// The ramp of the two ramped switches: Out1 moves toward target t at rate per second and never
// passes it. Not the ramp of the target ramp or the rate limiter, whose tests differ.
#pragma once

#include "block.h"

namespace blk {

inline void switchRampStep(Block &b, double t, double rate)
{
    const double s = rate * b.dt() / 1000;
    if (b.Out(1) - t <= 0) {
        b.Out(1) = b.Out(1) + s;
        if (b.Out(1) >= t)
            b.Out(1) = t;
    } else {
        b.Out(1) = b.Out(1) - s;
        if (b.Out(1) <= t)
            b.Out(1) = t;
    }
}

} // namespace blk
