#include "callargs.h"

// Result In2 (5 or 6) of the called task = In1; 1..4 belong to WriteCallResultTask.
VAM_BLOCK(WriteCallResultExtTask)
{
    const double k = b.In(2);
    b.paramError(0 < k && k < 5);
    if (unsigned char *r = callargs::taskRecord(b))
        if (k == 5.0 || k == 6.0)
            callargs::setResult(r, k, b.In(1));
}
