#include "block.h"

#include <cstdlib>

// In1 + rand() mod (In2 - In1): one of In1 .. In1 + |In2 - In1| - 1, whichever way round the bounds are.
VAM_BLOCK(RandomInteger)
{
    const std::int32_t range = blk::toInt(b.In(2) - b.In(1));
    if (range == 0)
        return;
    b.Out(1) = b.In(1) + std::rand() % range;
}
