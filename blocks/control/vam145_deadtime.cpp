#include "block.h"

// Dead time of about In2 s: a nine-place delay line shifted every In2/10 s. A sample enters at
// State9 and reaches Out1 at the seventh shift after it.
VAM_BLOCK(DeadTime)
{
    b.paramError(b.In(2) < 0);
    b.State(10) = b.State(10) + b.dt();
    if (b.State(10) > b.In(2) * 1000 / 10) {
        b.State(9) = b.In(1);
        for (int s = 1; s <= 8; ++s)
            b.State(s) = b.State(s + 1);
        b.State(10) = 0.0;
        b.Out(1) = b.State(1);
    }
}
