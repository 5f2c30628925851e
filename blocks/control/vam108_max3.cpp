#include "block.h"

// On a tie the earlier input wins; a NaN loses to whatever it is compared with only on the right.
VAM_BLOCK(Max3)
{
    b.State(1) = b.In(1) >= b.In(2) ? b.In(1) : b.In(2);
    b.Out(1) = b.State(1) >= b.In(3) ? b.State(1) : b.In(3);
}
