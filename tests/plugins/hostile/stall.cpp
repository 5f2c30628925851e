// A plug-in whose loading takes a minute, as one stuck on a device that does not answer would.
#include "block.h"

#include <unistd.h>

namespace {
struct StallOnLoad {
    StallOnLoad() { ::sleep(60); }
} stallOnLoad;
} // namespace

VAM_BLOCK(Stall)
{
    b.Out(1) = b.In(1);
}
