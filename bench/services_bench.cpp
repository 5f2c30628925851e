// The services of one cycle without its 100 ms pause (B, C, H, J, K, L, Q with an empty queue and
// an empty main task list) against a plain copy of the same bytes between the same buffers.
#include "benchnodes.h"
#include "enginerig.h"

#include <benchmark/benchmark.h>

#include <cstring>

using namespace station;

namespace {

EngineRig &rig()
{
    static EngineRig *r = [] {
        static EngineRig node(benchnodes::kServices);
        node.start();
        return &node;
    }();
    return *r;
}

void BM_CycleServices(benchmark::State &state)
{
    EngineRig &r = rig();
    for (auto _ : state)
        r.services(); // every period 0: all seven services run
}

// What the services move, as bare memcpy/memset without locks, walks or forcing.
void BM_CycleCopyFloor(benchmark::State &state)
{
    Kestrane &engine = rig().engine();
    const TShMPointer *shared = engine.view->dataAreas;
    const TShMPointer *mirrors = engine.view->phyAreas;
    auto import = [&](unsigned a) { std::memcpy(engine.area(a), shared[a].pData, kAreaSize[a]); };
    auto publish = [&](unsigned a) { std::memcpy(shared[a].pData, engine.area(a), kAreaSize[a]); };
    for (auto _ : state) {
        import(MessageQueue); // B: take
        std::memset(shared[MessageQueue].pData, 0, kAreaSize[MessageQueue]);
        import(SystemFlags);
        import(SystemStatus);
        std::memcpy(engine.area(DiImage), mirrors[0].pData, kAreaSize[DiImage]); // C
        std::memcpy(engine.area(AiImage), mirrors[2].pData, kAreaSize[AiImage]);
        import(BoolImport);
        import(RealImport);
        std::memset(engine.area(ChannelRequests), 0, kAreaSize[ChannelRequests]); // H
        import(ChannelReplies);
        std::memcpy(mirrors[1].pData, engine.area(DoImage), kAreaSize[DoImage]); // L
        std::memcpy(mirrors[3].pData, engine.area(AoImage), kAreaSize[AoImage]);
        for (unsigned a : Kestrane::publishedAreas) // Q
            publish(a);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_CycleServices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleCopyFloor)->Unit(benchmark::kMillisecond);
