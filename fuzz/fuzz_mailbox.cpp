// One run of service J over an arbitrary command mailbox and arbitrary task, program and element
// tables (the input is a list of patches over those five areas, which start from zero each time).
#include "fuzzsupport.h"
#include "kestrane.h"

#include <QTemporaryDir>

using namespace station;

namespace {
const std::vector<unsigned> kAreas = fuzzing::mailboxAreas();

struct Engine {
    Engine() : engine(fuzzing::nodeFor(2), nullptr, dir.path()) {} // no segments: J works on private copies only
    QTemporaryDir dir;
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
    for (unsigned a : kAreas)
        std::memset(e->engine.area(a), 0, kAreaSize[a]);
    fuzzing::applyPatches(data, size, e->engine.data, kAreas);
    std::uint8_t pause = 0xff;
    e->engine.XA_J(&pause);
    if (pause > 1)
        __builtin_trap();
    return 0;
}
