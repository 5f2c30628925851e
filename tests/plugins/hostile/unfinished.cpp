// A plug-in whose block prints once without a line feed, which stays in stdout's buffer.
#include "block.h"

#include <cstdio>

VAM_BLOCK(Unfinished)
{
    static bool printed = false;
    if (!printed)
        std::printf("a plug-in's unfinished line");
    printed = true;
    b.Out(1) = b.In(1);
}
