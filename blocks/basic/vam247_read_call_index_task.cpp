#include "callargs.h"

// The loop index of the current call of the task: 0 under CallTask.
VAM_BLOCK(ReadCallIndexTask)
{
    if (const unsigned char *r = callargs::taskRecord(b))
        b.Out(1) = le::u16(r + taskrec::callIndex);
}
