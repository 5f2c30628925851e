// One take of MessageQueue: the input becomes consecutive queue slots from a ring position it
// chooses (first two bytes), and service B's first half takes and applies them to the private areas.
#include "fuzzsupport.h"
#include "kestrane.h"

#include <QTemporaryDir>

#include <algorithm>

using namespace station;

namespace {
struct Engine {
    Engine() : creator(fuzzing::segments(fuzzing::nodeFor(1))), engine(creator.nodeNo, nullptr, dir.path())
    {
        fuzzing::requireSegments(*engine.view);
    }
    Pelmora &creator;
    QTemporaryDir dir; // no plug-ins and no area images: nothing but the queue is exercised
    Kestrane engine;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Engine *e = [] {
        fuzzing::silenceLogs();
        static Engine engine;
        return &engine;
    }();
    if (size < 2)
        return 0;
    const TShMPointer &queue = e->creator.dataAreas[MessageQueue];
    std::size_t at = (static_cast<std::size_t>(data[0] | data[1] << 8) % kQueueSlots) * kTBuffSize;
    data += 2;
    size = std::min<std::size_t>(size - 2, kAreaSize[MessageQueue]);
    // Slots past the end of the ring continue at slot 0, as the service stores them.
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(size, kAreaSize[MessageQueue] - at);
        shm::write(queue, at, n, data);
        data += n;
        size -= n;
        at = 0;
    }
    e->engine.XA_B();
    return 0;
}
