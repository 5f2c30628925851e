// A plug-in that sends its process SIGTERM as it is loaded: in the station that is the stop request.
#include "block.h"

#include <csignal>

namespace {
struct RaiseOnLoad {
    RaiseOnLoad() { std::raise(SIGTERM); }
} raiseOnLoad;
} // namespace

VAM_BLOCK(StopSignal)
{
    b.Out(1) = b.In(1);
}
