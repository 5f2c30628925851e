#include "callargs.h"

// Out1 = argument In1 (1..14) of the called task; 15 and 16 belong to ReadCallArgExtTask.
VAM_BLOCK(ReadCallArgTask)
{
    const double k = b.In(1);
    b.paramError(k == 15.0 || k == 16.0);
    if (const unsigned char *r = callargs::taskRecord(b))
        if (0 < k && k < 15 && callargs::whole(k))
            b.Out(1) = callargs::argument(r, k);
}
