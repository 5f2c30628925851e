// A bench for block tests: the engine's private areas at their real sizes, the real plug-in file
// loaded as the engine loads it, element records laid out in the real ElementTable, and calls
// through the engine's own element call path. What a test reads back is what the records store
// (float32, int32 or boolean), so storage, links and forcing are those of the station.
#pragma once

#include "enginecore.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

enum class Kind { Bool, Int, Real };

class BlockBench;

class Element {
public:
    Element(BlockBench &bench, unsigned headRecord) : bench_(&bench), head_(headRecord) {}

    unsigned number() const { return head_; }
    // Byte offset of an output of this element, as a linked input holds it (j = 1..20).
    std::uint32_t linkOffset(int j = 1) const;

    // Storage forms; set them before the values. Pins are numbered like the frame's.
    Element &input(int k, Kind kind);
    Element &inputs(std::initializer_list<int> ks, Kind kind);
    Element &output(int j, Kind kind);
    Element &params(unsigned pointNo, unsigned programNo = 0, unsigned taskNo = 0);

    Element &set(int k, double value);            // constant In<k> in its storage form
    Element &link(int k, const Element &source, int j = 1);
    Element &linkRaw(int k, std::uint32_t offset); // any link offset, also a bad one
    Element &setOut(int j, double value);         // stored Out<j>
    Element &setState(int s, double value);
    Element &setForce(int j, double value);
    Element &setStatus(std::uint16_t word, int r = 1);

    // One call with dt milliseconds, or n calls.
    Element &call(std::uint16_t dt = 0);
    Element &run(int n, std::uint16_t dt);

    double out(int j) const;
    double state(int s) const;
    double force(int j) const;
    std::uint16_t status(int r = 1) const;
    bool paramError() const { return status() & 8; }
    bool rangeError() const { return status() & 4; }

    unsigned char *record(int r = 1) const; // record r of the chain (1 = head)

private:
    BlockBench *bench_;
    unsigned head_;
};

class BlockBench {
public:
    BlockBench();
    // Lays elements into an engine that lives elsewhere (a node's Kestrane, say); it must outlive the bench.
    explicit BlockBench(EngineCore &engine);
    ~BlockBench();

    // Loads VamFunc/Vam<N> of the built program directory; false when it has no VamALG.
    bool load(unsigned funcNo);
    EngineCore &engine() { return *engine_; }
    unsigned char *area(unsigned a) { return engine_->area(a); }

    // An element of funcNo with its head at headRecord and records - 1 continuation records
    // chained after it (headRecord + 1, ...). Inputs and outputs start as float32.
    Element element(unsigned headRecord, unsigned funcNo, unsigned records = 1);
    Element at(unsigned headRecord) { return Element(*this, headRecord); }

    // Points of the areas, numbered from 1.
    double real(unsigned a, unsigned p) const;
    void setReal(unsigned a, unsigned p, double v);
    std::int32_t integer(unsigned a, unsigned p) const;
    void setInteger(unsigned a, unsigned p, std::int32_t v);
    std::uint8_t byte(unsigned a, unsigned p) const;
    void setByte(unsigned a, unsigned p, std::uint8_t v);

private:
    std::unique_ptr<EngineCore> owned_;
    EngineCore *engine_;
};
