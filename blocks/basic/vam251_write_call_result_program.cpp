#include "callargs.h"

// Result In2 (1..4) of the called program = In1; 5 and 6 belong to WriteCallResultExtProgram.
VAM_BLOCK(WriteCallResultProgram)
{
    const double k = b.In(2);
    b.paramError(k == 5.0 || k == 6.0);
    if (unsigned char *r = callargs::programRecord(b))
        if (0 < k && k < 5 && callargs::whole(k))
            callargs::setResult(r, k, b.In(1));
}
