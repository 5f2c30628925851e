// What every block plug-in is written with: the pins of its frame, its own record, the truth tests
// and conversions of the block rules. A block file states its rule inside VAM_BLOCK:
//
//     VAM_BLOCK(Add2) { b.Out(1) = b.In(1) + b.In(2); }
#pragma once

#include "vam.h"

#include <cmath>
#include <cstdint>

extern "C" void VamALG(TDataP *areas, TIOWFO *frame);

namespace blk {

using namespace station;

// Truth tests of boolean and mode inputs: exact double comparisons, NaN matches none.
inline bool isOn(double v) { return v == 1.0; }
inline bool isOff(double v) { return v == 0.0; } // -0.0 too
inline bool nonZero(double v) { return v != 0.0; }
inline bool intPartOne(double v) { return conv::toInt32(v) == 1; }
inline double truth(bool on) { return on ? 1.0 : 0.0; }

inline std::int32_t toInt(double v) { return conv::toInt32(v); }
inline std::uint32_t toUInt(double v) { return conv::toUInt32(v); }
inline std::uint8_t low8(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xffu); }
inline std::uint16_t low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xffffu); }
// Narrowed to float32 and widened back: the value a float32 state or point holds.
inline double asFloat(double v) { return conv::fromFloatBits(conv::toFloatBits(v)); }

constexpr double kPi = 3.1415926;
inline double degToRad(double deg) { return deg * kPi / 180.0; }
inline double radToDeg(double rad) { return rad * 180.0 / kPi; }

struct Block {
    TDataP *areas;
    TIOWFO *frame;

    // Pins, numbered from 1 as the block rules number them.
    double &In(int k) { return frame->input[k - 1]; }
    double &Out(int j) { return frame->output[j - 1]; }
    double &State(int s) { return frame->state[s - 1]; }
    bool Linked(int k) const { return frame->linked[k - 1] != 0; }
    double &forceValue1() { return frame->forceValue[0]; }
    double &forceValue2() { return frame->forceValue[1]; }
    std::uint16_t &status() { return frame->status[0]; }
    unsigned dt() const { return frame->dt; }

    void setStatusBit(std::uint16_t bit, bool on)
    {
        status() = static_cast<std::uint16_t>(on ? (status() | bit) : (status() & ~bit));
    }
    void paramError(bool on) { setStatusBit(statusbit::paramError, on); }
    void rangeError(bool on) { setStatusBit(statusbit::rangeError, on); }
    bool output1Forced() { return status() == 1; }
    bool output2Forced() { return status() == 2; }

    // Own head record and its block parameters.
    unsigned char *area(unsigned a) const { return areas->area[a]; }
    unsigned char *head() const { return areas->area[ElementTable] + frame->elemOffset; }
    unsigned pointNo() const { return le::u16(head() + rec::pointNo); }
    unsigned programNo() const { return le::u16(head() + rec::programNo); }
    unsigned taskNo() const { return le::u16(head() + rec::taskNo); }

    // Point p (from 1) of width bytes in area a, or null when it does not lie inside the area.
    unsigned char *point(unsigned a, std::uint64_t p, unsigned width) const
    {
        if (a >= kAreaCount || p < 1 || p * width > kAreaSize[a])
            return nullptr;
        return areas->area[a] + (p - 1) * width;
    }
};

} // namespace blk

#define VAM_BLOCK(Name)                                                                          \
    static void Name(blk::Block &b);                                                             \
    extern "C" void VamALG(TDataP *areas, TIOWFO *frame)                                         \
    {                                                                                            \
        blk::Block b{areas, frame};                                                              \
        Name(b);                                                                                 \
    }                                                                                            \
    static void Name(blk::Block &b)
