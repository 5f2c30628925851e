#include "block.h"

// A value <= 0 holds the output; NaN passes the check and holds it too.
VAM_BLOCK(NaturalLog)
{
    b.paramError(b.In(1) <= 0.0);
    if (b.In(1) > 0.0)
        b.Out(1) = std::log(b.In(1));
}
