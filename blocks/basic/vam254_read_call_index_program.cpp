#include "callargs.h"

// The loop index of the current call of the program: 0 under CallProgram.
VAM_BLOCK(ReadCallIndexProgram)
{
    if (const unsigned char *r = callargs::programRecord(b))
        b.Out(1) = le::u16(r + progrec::callIndex);
}
