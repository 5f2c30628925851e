// The engine's control-program state and operations: private area copies, loaded plug-ins, the
// frame filled from and stored back into an element's records, the walk over tasks, programs and
// elements, and the called tasks and programs with their per-call-site instance data.
#pragma once

#include "vam.h"

#include <QString>

#include <cstdint>
#include <vector>

class QLibrary;

struct FunctionSlot {
    QLibrary *library;
    VamALGFunction entry;
};

class EngineCore {
public:
    EngineCore();
    ~EngineCore();
    EngineCore(const EngineCore &) = delete;
    EngineCore &operator=(const EngineCore &) = delete;

    // Loads "<programDir>/VamFunc/Vam<N>" for N = 1..1024; a missing file or entry leaves the slot empty.
    // A file that is there but cannot be used (no whole shared object for this machine, one that
    // crashes or stalls the loader in a trial process, no entry) is named in one warning.
    void loadPlugins(const QString &programDir);
    void loadPlugins(const QString &programDir, unsigned first, unsigned last);
    // The same for one function number; true when its VamALG was found.
    bool loadPlugin(unsigned funcNo, const QString &programDir);
    void unloadPlugins();

    void ElementBegin(TIOWFO *frame, const unsigned char *record, int r) const;
    void ElementEnd(TIOWFO *frame, unsigned char *record, int r);
    double GetInput(const unsigned char *record, std::uint16_t linkMask, std::uint16_t typeWord, int k) const;
    static int WordToBit(std::uint16_t word, int n)
    {
        return (n >= 0 && n < 32 && ((static_cast<unsigned>(word) >> n) & 1u)) ? 1 : 0;
    }
    static void DoubleToFloatData(unsigned char *destination, const unsigned char *source, int count);
    static void FloatToDoubleData(unsigned char *destination, const unsigned char *source, int count);

    // Service K: the first count entries of MainTaskList (128 at most), dt = ms since K last ran.
    void XA_K(int count, std::uint16_t dt);
    // One task when it is due (called 0) or now (called 1, kind 1 tasks only).
    void FuncTask(std::uint32_t taskRef, std::uint16_t dt, std::uint8_t called);
    // One program's elements; a program of kind other than 0 runs only with called 1.
    void FuncProgram(std::uint32_t programRef, std::uint16_t dt, std::uint8_t called);
    // One element: its plug-in, or the built-in call elements 241, 242, 248 and 249.
    void XA_K1(unsigned char *head, std::uint16_t dt, ScratchDescriptor *scratch);

    // One call of the task or program that the frame's In2 names, enabled by In1.
    void ElementCallTask(TIOWFO *frame, std::uint16_t dt, std::uint16_t index);
    void ElementCallProgram(TIOWFO *frame, std::uint16_t dt, std::uint16_t index);
    // Rebuilds callSites and callSiteMembers from the element, task and program tables.
    void CalculationSub();

    unsigned char *area(unsigned a) const { return data.area[a]; }
    unsigned char *elementTable() const { return data.area[station::ElementTable]; }
    unsigned char *taskRecord(unsigned n) const { return data.area[station::TaskTable] + (n - 1) * taskrec::size; }
    unsigned char *programRecord(unsigned n) const
    {
        return data.area[station::ProgramTable] + (n - 1) * progrec::size;
    }

    static constexpr std::uint16_t kCallTask = 241;
    static constexpr std::uint16_t kCallTaskLoop = 242;
    static constexpr std::uint16_t kCallProgram = 248;
    static constexpr std::uint16_t kCallProgramLoop = 249;
    // Once CalcFunNo is above this, nothing further starts in the cycle.
    static constexpr std::uint32_t MAXCalcFuntionCount = 99999;
    static constexpr unsigned kCallSiteBlocks = 2000;   // call sites with instance data
    static constexpr unsigned kInstanceSlots = 1000;    // member records per call site
    static constexpr unsigned kInstanceSlotSize = 24;   // bytes 40..47, 54..61, 64..71 of a record
    static constexpr unsigned kScratchRegionSize = 1024000;
    static constexpr unsigned kScratchSize = 10240;
    // Called tasks and programs active at once; a call beyond this runs nothing.
    static constexpr unsigned kMaxCallDepth = 16;

    TDataP data;
    FunctionSlot functionSlots[rec::maxFuncNo];
    std::uint32_t CalcFunNo = 0;
    std::uint8_t scratchSelector = 0;
    unsigned char *scratchRegion[2];
    // Element numbers of the CallTask and CallProgram head records, ascending.
    std::vector<unsigned> callSites;
    // Record numbers that call site h runs, at most kInstanceSlots of them.
    std::vector<unsigned> callSiteMembers[kCallSiteBlocks];
    // kCallSiteBlocks blocks of kInstanceSlots slots of kInstanceSlotSize bytes.
    unsigned char *instanceStore;

private:
    // Fills the frame from the chain like ElementBegin; returns the number of records loaded.
    int loadChain(TIOWFO *frame, const unsigned char *record, int r) const;
    // Next record of a chain, or null when the chain ends.
    unsigned char *nextInChain(const unsigned char *record) const;
    bool limitReached() const { return CalcFunNo > MAXCalcFuntionCount; }
    void logLimit() const;
    void runPlugin(TIOWFO *frame, std::uint16_t funcNo, std::uint16_t dt);
    void callOnce(TIOWFO *frame, std::uint16_t dt, bool program);
    void callLoop(TIOWFO *frame, std::uint16_t dt, bool program);
    void swapInstance(unsigned site, bool restore);
    // False (and logged once per rebuild) when another nested call would exceed kMaxCallDepth.
    bool enterCall(const TIOWFO *frame);
    void appendMembers(std::vector<unsigned> &members, std::uint32_t programRef) const;

    unsigned callDepth = 0;
    bool nestingLogged = false;
};
