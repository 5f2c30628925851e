#include "callargs.h"

// Result In2 (5 or 6) of the called program = In1; 1..4 belong to WriteCallResultProgram.
VAM_BLOCK(WriteCallResultExtProgram)
{
    const double k = b.In(2);
    b.paramError(0 < k && k < 5);
    if (unsigned char *r = callargs::programRecord(b))
        if (k == 5.0 || k == 6.0)
            callargs::setResult(r, k, b.In(1));
}
