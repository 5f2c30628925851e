// A plug-in that sends its process SIGHUP as it is loaded, as a hangup of the session would.
#include "block.h"

#include <csignal>

namespace {
struct RaiseOnLoad {
    RaiseOnLoad() { std::raise(SIGHUP); }
} raiseOnLoad;
} // namespace

VAM_BLOCK(Hangup)
{
    b.Out(1) = b.In(1);
}
