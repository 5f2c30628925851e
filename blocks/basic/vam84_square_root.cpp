#include "block.h"

// A negative value holds the output; NaN passes the check and holds it too.
VAM_BLOCK(SquareRoot)
{
    b.paramError(b.In(1) < 0.0);
    if (b.In(1) >= 0.0)
        b.Out(1) = std::sqrt(b.In(1));
}
