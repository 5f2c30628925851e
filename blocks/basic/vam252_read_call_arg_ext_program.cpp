#include "callargs.h"

// Out1 = argument In1 (15 or 16) of the called program; 1..14 belong to ReadCallArgProgram.
VAM_BLOCK(ReadCallArgExtProgram)
{
    const double k = b.In(1);
    b.paramError(0 < k && k < 15);
    if (const unsigned char *r = callargs::programRecord(b))
        if (k == 15.0 || k == 16.0)
            b.Out(1) = callargs::argument(r, k);
}
