// The engine's control-program state and its element call path: private area copies, loaded
// plug-ins, and the frame filled from and stored back into an element's records.
#pragma once

#include "vam.h"

#include <QString>

#include <cstdint>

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
    void loadPlugins(const QString &programDir);
    // The same for one function number; true when its VamALG was found.
    bool loadPlugin(unsigned funcNo, const QString &programDir);
    void unloadPlugins();

    void ElementBegin(TIOWFO *frame, const unsigned char *record, int r) const;
    void ElementEnd(TIOWFO *frame, unsigned char *record, int r);
    double GetInput(const unsigned char *record, std::uint16_t linkMask, std::uint16_t typeWord, int k) const;
    static int WordToBit(std::uint16_t word, int n);
    static void DoubleToFloatData(unsigned char *destination, const unsigned char *source, int count);
    static void FloatToDoubleData(unsigned char *destination, const unsigned char *source, int count);

    void XA_K1(unsigned char *head, std::uint16_t dt, ScratchDescriptor *scratch);

    unsigned char *area(unsigned a) const { return data.area[a]; }
    unsigned char *elementTable() const { return data.area[station::ElementTable]; }

    TDataP data;
    FunctionSlot functionSlots[rec::maxFuncNo];
    std::uint32_t CalcFunNo = 0;

private:
    // Next record of a chain, or null when the chain ends.
    unsigned char *nextInChain(const unsigned char *record) const;
};
