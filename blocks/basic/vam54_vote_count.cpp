#include "block.h"

// Out2 counts the votes that are exactly 1; Out1 says whether they reach the required count In6.
VAM_BLOCK(VoteCount)
{
    b.Out(2) = 0.0;
    for (int k = 1; k <= 5; ++k) {
        if (blk::isOn(b.In(k)))
            b.Out(2) = b.Out(2) + 1.0;
    }
    b.Out(1) = b.Out(2) >= b.In(6) ? 1.0 : 0.0;
}
