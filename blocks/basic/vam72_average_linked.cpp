#include "block.h"

// Mean of the linked inputs, rebuilt in every call; State1 is the sum, State2 the count.
VAM_BLOCK(AverageLinked)
{
    b.State(1) = 0.0;
    b.State(2) = 0.0;
    for (int k = 1; k <= 6; ++k) {
        if (b.Linked(k)) {
            b.State(1) = b.State(1) + b.In(k);
            b.State(2) = b.State(2) + 1.0;
        }
    }
    b.Out(1) = b.State(2) == 0.0 ? 0.0 : b.State(1) / b.State(2);
}
