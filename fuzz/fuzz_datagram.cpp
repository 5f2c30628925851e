// One datagram through the network service's request handling, without a socket: dispatch, the
// write queue, both read forms and the reply, against the real segments of one node.
#include "fuzzsupport.h"
#include "wendrix.h"

#include <cstring>

using namespace station;

namespace {
struct Service {
    Service() : creator(fuzzing::segments(fuzzing::nodeFor(0))), service(creator.nodeNo)
    {
        fuzzing::requireSegments(*service.view);
    }
    Pelmora &creator;
    Wendrix service;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Service *s = [] {
        fuzzing::silenceLogs();
        static Service service;
        return &service;
    }();
    const int slot = s->service.ringIndex;
    TBuff reply;
    const bool answered = s->service.Answer(reinterpret_cast<const char *>(data), static_cast<qint64>(size), &reply);
    if (answered != (size > 0))
        __builtin_trap();
    // Frees the slot a queued request took, so the queue never fills and every input is handled
    // the same whatever came before it.
    if (s->service.ringIndex != slot)
        shm::clear(s->creator.dataAreas[MessageQueue], static_cast<std::size_t>(slot) * kTBuffSize, kTBuffSize);
    return 0;
}
