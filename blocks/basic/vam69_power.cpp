#include "block.h"

// Zero to a negative power holds the output and reports nothing; everything else is what pow gives.
VAM_BLOCK(Power)
{
    if (b.In(1) == 0.0 && b.In(2) < 0.0)
        return;
    b.Out(1) = std::pow(b.In(1), b.In(2));
}
