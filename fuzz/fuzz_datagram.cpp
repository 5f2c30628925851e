// One datagram through the network service's request handling, without a socket: dispatch, the
// write queue, both read forms and the reply, against the real segments of one node. The first
// input byte sets the queue's state as the datagram finds it: 1 its slot still taken, 2 the queue
// not attached, anything else a free slot; the rest is the datagram.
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
    if (size < 1)
        return 0;
    const std::uint8_t state = data[0];
    ++data;
    --size;
    const int slot = s->service.ringIndex;
    const TShMPointer &shared = s->creator.dataAreas[MessageQueue];
    const std::size_t at = static_cast<std::size_t>(slot) * kTBuffSize;
    TShMPointer &queue = s->service.view->dataAreas[MessageQueue];
    const TShMPointer attached = queue;
    if (state == 1) {
        const std::uint8_t taken = WriteRequest;
        shm::write(shared, at, 1, &taken);
    } else if (state == 2) {
        queue.pData = nullptr; // as an attach that failed leaves it
    }
    TBuff reply;
    const bool answered = s->service.Answer(reinterpret_cast<const char *>(data), static_cast<qint64>(size), &reply);
    queue = attached;
    if (answered != (size > 0))
        __builtin_trap();
    const bool queued = s->service.ringIndex != slot;
    if (answered && data[0] == WriteRequest) {
        const int expected = state == 1 ? 1 : state == 2 ? -1 : 0;
        if (le::i32(reply.payload) != expected || queued != (expected == 0))
            __builtin_trap();
    }
    // The slot is freed again, so every input finds the queue as its first byte says, whatever came
    // before it.
    shm::clear(shared, at, kTBuffSize);
    return 0;
}
