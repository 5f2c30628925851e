#include "block.h"

// In2 x sin(2 pi t / period + phase), t in ms kept in State1; a period of 0 or less stops it.
VAM_BLOCK(SineGenerator)
{
    if (!(b.In(1) > 0.0))
        return;
    b.Out(1) = b.In(2) * std::sin(((blk::kPi + blk::kPi) * b.State(1)) / (b.In(1) * 1000.0) + b.In(3));
    b.State(1) = b.State(1) + b.dt();
    if (b.State(1) >= b.In(1) * 1000.0)
        b.State(1) = 0.0;
}
