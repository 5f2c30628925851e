#include "callargs.h"

// Result In2 (1..4) of the called task = In1; 5 and 6 belong to WriteCallResultExtTask.
VAM_BLOCK(WriteCallResultTask)
{
    const double k = b.In(2);
    b.paramError(k == 5.0 || k == 6.0);
    if (unsigned char *r = callargs::taskRecord(b))
        if (0 < k && k < 5 && callargs::whole(k))
            callargs::setResult(r, k, b.In(1));
}
