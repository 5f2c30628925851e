// Element calls through the engine's walk (service K over a 10,000-element program of real blocks)
// against the floor: the same plug-ins' VamALG called directly on frames prepared once.
#include "blockbench.h"
#include "controlprogram.h"

#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>

using namespace station;

namespace {

constexpr unsigned kElements = kElementCount; // 100 programs of 100 elements in one task
constexpr unsigned kPerProgram = 100;

// The mix: logic, arithmetic, maths and point access, most inputs linked to the previous element.
struct Mixed {
    unsigned funcNo;
    bool boolean; // inputs and output 1 boolean
    bool point;   // reads or writes the point pointNo
};
const Mixed kMix[] = {
    {61, false, false}, {62, false, false}, {41, true, false}, {42, true, false},  {43, true, false},
    {44, true, false},  {67, false, false}, {83, false, false}, {84, false, false}, {73, false, false},
    {13, false, true},  {26, false, true},  {45, true, false},  {63, false, false}, {108, false, false},
    {111, false, false},
};

struct WalkProgram {
    BlockBench bench;
    std::vector<VamALGFunction> entry; // per element, in walk order
    std::vector<unsigned> kind;        // index into kMix
    std::vector<TIOWFO> frames;        // one prepared frame per kind

    WalkProgram()
    {
        std::vector<unsigned> loaded;
        for (unsigned k = 0; k < sizeof kMix / sizeof kMix[0]; ++k)
            if (bench.load(kMix[k].funcNo))
                loaded.push_back(k);
        if (loaded.size() < 8)
            throw std::runtime_error("block plug-ins missing: build the normal tree first");
        ControlProgram prog(bench.engine());
        std::vector<unsigned> programs;
        for (unsigned e = 1; e <= kElements; ++e) {
            const unsigned k = loaded[(e - 1) % loaded.size()];
            const Mixed &kindOf = kMix[k];
            Element el = bench.element(e, kindOf.funcNo);
            if (kindOf.boolean) {
                el.inputs({1, 2, 3, 4, 5, 6}, Kind::Bool).output(1, Kind::Bool).set(1, 1).set(3, 1);
            } else {
                el.set(1, 1.5 + e % 7).set(3, 0.5).set(4, 2);
            }
            if (kindOf.point)
                el.params(1 + e % 2000);
            // Input 2 reads the previous element's output 1, as wired programs mostly do.
            if (e > 1)
                el.link(2, bench.at(e - 1));
            else
                el.set(2, 1);
            entry.push_back(bench.engine().functionSlots[kindOf.funcNo - 1].entry);
            kind.push_back(k);
        }
        for (unsigned p = 1; p <= kElements / kPerProgram; ++p) {
            std::vector<unsigned> elements;
            for (unsigned i = 0; i < kPerProgram; ++i)
                elements.push_back((p - 1) * kPerProgram + i + 1);
            prog.program(p, elements);
            programs.push_back(p);
        }
        prog.task(1, programs).mainList({1});
        // The floor's frames: one per kind, filled from its first element as the engine fills them.
        frames.resize(sizeof kMix / sizeof kMix[0]);
        std::map<unsigned, bool> done;
        for (unsigned e = 1; e <= kElements; ++e) {
            if (done[kind[e - 1]])
                continue;
            done[kind[e - 1]] = true;
            TIOWFO &f = frames[kind[e - 1]];
            f = TIOWFO{};
            f.elemOffset = (e - 1) * rec::size;
            bench.engine().ElementBegin(&f, bench.at(e).record(), 0);
            f.dt = 100;
        }
    }
};

WalkProgram &program()
{
    static WalkProgram p;
    return p;
}

void BM_WalkEngine(benchmark::State &state)
{
    EngineCore &engine = program().bench.engine();
    for (auto _ : state) {
        engine.CalcFunNo = 0;
        engine.XA_K(static_cast<int>(kMainTaskRefs), 100);
    }
    if (engine.CalcFunNo != kElements)
        state.SkipWithError("the walk did not run every element");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kElements);
    state.counters["ns_per_element"] = benchmark::Counter(static_cast<double>(state.iterations()) * kElements,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::OneK::kIs1000);
}

void BM_WalkFloor(benchmark::State &state)
{
    WalkProgram &p = program();
    TDataP *areas = &p.bench.engine().data;
    for (auto _ : state) {
        for (unsigned e = 0; e < kElements; ++e)
            if (VamALGFunction f = p.entry[e])
                f(areas, &p.frames[p.kind[e]]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kElements);
    state.counters["ns_per_element"] = benchmark::Counter(static_cast<double>(state.iterations()) * kElements,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::OneK::kIs1000);
}

} // namespace

BENCHMARK(BM_WalkEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkFloor)->Unit(benchmark::kMicrosecond);
