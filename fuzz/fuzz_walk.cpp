// One run of service K over arbitrary tables with the station's real plug-ins loaded: the first
// two input bytes are K's dt, the rest patches over every area but the three largest and over the
// string records. The call sites are rebuilt first, as the cycle does at its start, so call
// elements keep instance data.
#include "fuzzsupport.h"
#include "enginecore.h"

using namespace station;

namespace {
EngineCore &engineWithPlugins()
{
    static EngineCore *engine = [] {
        fuzzing::silenceLogs();
        static EngineCore core;
        core.loadPlugins(QStringLiteral(STATION_DIR));
        return &core;
    }();
    return *engine;
}
} // namespace

// The plug-ins are loaded before the fuzzer counts its modules, so their code is covered too.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    engineWithPlugins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::vector<unsigned> areas = fuzzing::walkAreas();
    EngineCore *engine = &engineWithPlugins();
    if (size < 2)
        return 0;
    // Everything the input can reach starts from zero, so an input alone reproduces its run; the
    // rest of StringTable, Spare28 and the queue are left to what blocks wrote there.
    for (unsigned a : areas)
        std::memset(engine->area(a), 0, fuzzing::patchableSize(a));
    fuzzing::applyPatches(data + 2, size - 2, engine->data, areas);
    engine->CalculationSub();
    engine->CalcFunNo = 0;
    engine->XA_K(static_cast<int>(kMainTaskRefs), static_cast<std::uint16_t>(data[0] | data[1] << 8));
    return 0;
}
