// Lays out a control program in an engine's private tables (main task list, tasks, programs) and
// reads back the trace of the probe plug-in (tests/plugins/vam902_probe.cpp), so walk tests state
// a program structure in a few lines and check what ran, in which order, with which dt.
#pragma once

#include "blockbench.h"
#include "enginecore.h"

#include <cstdint>
#include <vector>

class ControlProgram {
public:
    explicit ControlProgram(EngineCore &engine) : engine_(&engine) {}

    // References as the tables hold them: the record's byte offset plus 1.
    static std::uint32_t taskRef(unsigned n);
    static std::uint32_t programRef(unsigned n);
    static std::uint32_t elementRef(unsigned n);

    // Task numbers in walk order; the list ends after them.
    ControlProgram &mainList(const std::vector<unsigned> &tasks);
    ControlProgram &task(unsigned n, const std::vector<unsigned> &programs, std::uint16_t kind = 0,
                         std::uint16_t basePeriod = 0);
    ControlProgram &program(unsigned n, const std::vector<unsigned> &elements, std::uint16_t kind = 0);
    // Raw reference lists (also bad ones); entries past the list are 0.
    ControlProgram &mainRefs(const std::vector<std::uint32_t> &refs);
    ControlProgram &programRefs(unsigned task, const std::vector<std::uint32_t> &refs);
    ControlProgram &elementRefs(unsigned program, const std::vector<std::uint32_t> &refs);
    ControlProgram &stopProgram(unsigned n, bool stopped = true);

    std::uint16_t accumMs(unsigned task) const;
    std::uint16_t curPeriod(unsigned task) const;
    void setTiming(unsigned task, std::uint16_t accumMs, std::uint16_t curPeriod);
    float callInput(unsigned task, int i) const;           // task's callInput[i]
    float programCallInput(unsigned program, int i) const; // program's callInput[i]
    void setCallOutput(unsigned task, int i, float v);
    void setProgramCallOutput(unsigned program, int i, float v);

    // A new cycle (CalcFunNo 0) with one run of service K over the whole main list.
    void cycle(std::uint16_t dt);

private:
    EngineCore *engine_;
};

// A CallTask/CallTaskLoop/CallProgram/CallProgramLoop element: enabled (In1 = 1), In2 = target as
// an int32 constant; In3 and In4 are int32 too (the loop bounds).
Element callElement(BlockBench &bench, unsigned head, unsigned funcNo, unsigned target, unsigned records = 1);

// The probe plug-in, loaded from the test program directory.
constexpr unsigned kProbe = 902;
struct ProbeCall {
    unsigned element;
    unsigned dt;
    unsigned callIndex; // of the probe's task or program, 0xffff when it names none
    unsigned scratchIndex;
    unsigned scratchSize;
    const unsigned char *scratchBase;
};
std::vector<ProbeCall> probeTrace(const EngineCore &engine);
std::vector<unsigned> probeOrder(const EngineCore &engine); // element numbers only
void clearProbeTrace(EngineCore &engine);
// A probe element adding In1 = step per call; taskNo/programNo say whose callOutput[0] gets the sum.
Element probeElement(BlockBench &bench, unsigned head, double step = 1.0, unsigned taskNo = 0,
                     unsigned programNo = 0);
