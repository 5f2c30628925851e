#include "callargs.h"

// Out1 = argument In1 (1..14) of the called program; 15 and 16 belong to ReadCallArgExtProgram.
// State1 and State2 show where the argument was found: the record's and the argument's byte offsets.
VAM_BLOCK(ReadCallArgProgram)
{
    const double k = b.In(1);
    b.paramError(k == 15.0 || k == 16.0);
    if (const unsigned char *r = callargs::programRecord(b))
        if (0 < k && k < 15 && callargs::whole(k)) {
            b.Out(1) = callargs::argument(r, k);
            b.State(1) = static_cast<double>((b.programNo() - 1) * progrec::size);
            b.State(2) = static_cast<double>(callargs::argumentOffset(k));
        }
}
