// The contract between the engine and every block plug-in: the areas table, the per-call frame,
// the record layouts and the conversions between stored values and the doubles blocks compute on.
// Engine and plug-ins are built from this one header.
#pragma once

#include "areatable.h"
#include "lebytes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// The engine's private copy of data area a is area[a].
struct TDataP {
    unsigned char *area[station::kAreaCount];
};

// Handed to the element through the frame; no block of this system reads it.
struct ScratchDescriptor {
    unsigned char *base;
    std::uint32_t index;
    std::uint32_t size;
};

// Record r (1..10) of an element occupies input[6(r-1)..], output/forceValue/state[2(r-1)..],
// status[r-1] and linked[6(r-1)..].
struct TIOWFO {
    std::uint32_t elemOffset;
    unsigned char reserved0[4];
    double input[60];
    double output[60];
    double forceValue[60];
    double state[60];
    std::uint16_t dt;
    std::uint16_t status[10];
    std::uint8_t linked[60];
    unsigned char reserved1[2];
    ScratchDescriptor *scratch;
};

static_assert(offsetof(TIOWFO, elemOffset) == 0, "frame layout");
static_assert(offsetof(TIOWFO, input) == 8, "frame layout");
static_assert(offsetof(TIOWFO, output) == 488, "frame layout");
static_assert(offsetof(TIOWFO, forceValue) == 968, "frame layout");
static_assert(offsetof(TIOWFO, state) == 1448, "frame layout");
static_assert(offsetof(TIOWFO, dt) == 1928, "frame layout");
static_assert(offsetof(TIOWFO, status) == 1930, "frame layout");
static_assert(offsetof(TIOWFO, linked) == 1950, "frame layout");
static_assert(offsetof(TIOWFO, reserved1) == 2010, "frame layout");
static_assert(sizeof(void *) != 4 || (offsetof(TIOWFO, scratch) == 2012 && sizeof(TIOWFO) == 2016),
              "frame layout of the 32-bit target");
static_assert(sizeof(void *) != 8 || (offsetof(TIOWFO, scratch) == 2016 && sizeof(TIOWFO) == 2024),
              "frame layout of a 64-bit build");

typedef void (*VamALGFunction)(TDataP *areas, TIOWFO *frame);

// ElementRecord field offsets (72-byte records of ElementTable).
namespace rec {
constexpr unsigned funcNo = 0;
constexpr unsigned pointNo = 2;
constexpr unsigned programNo = 4;
constexpr unsigned contFlag = 8;
constexpr unsigned nextRec = 10;
constexpr unsigned linkMask = 12;
constexpr unsigned taskNo = 14;
constexpr unsigned input = 16; // input k (0..5) at input + 4k
constexpr unsigned stateA = 40;
constexpr unsigned stateB = 44;
constexpr unsigned typeWord = 48;
constexpr unsigned forceValue1 = 54;
constexpr unsigned forceValue2 = 58;
constexpr unsigned status = 62;
constexpr unsigned output1 = 64;
constexpr unsigned output2 = 68;
constexpr unsigned size = station::kElementRecordSize;
constexpr unsigned maxChain = 10;
constexpr unsigned maxFuncNo = 1024;
} // namespace rec

// typeWord bits.
namespace typebit {
constexpr unsigned inputNumeric = 0;  // + k for input k + 1
constexpr unsigned output1Numeric = 6;
constexpr unsigned output2Numeric = 7;
constexpr unsigned inputInteger = 8;  // + k for input k + 1
constexpr unsigned output1Integer = 14;
constexpr unsigned output2Integer = 15;
} // namespace typebit

// status word bits.
namespace statusbit {
constexpr std::uint16_t forceOutput1 = 1;
constexpr std::uint16_t forceOutput2 = 2;
constexpr std::uint16_t rangeError = 4;
constexpr std::uint16_t paramError = 8;
} // namespace statusbit

// TaskRecord and ProgramRecord offsets (620 bytes each).
namespace taskrec {
constexpr unsigned programRef = 0; // u32[100]
constexpr unsigned kind = 400;
constexpr unsigned basePeriod = 402;
constexpr unsigned accumMs = 404;
constexpr unsigned callIndex = 406;
constexpr unsigned curPeriod = 412;
constexpr unsigned callInput = 420;  // f32[30]
constexpr unsigned callOutput = 540; // f32[10]
constexpr unsigned size = station::kTaskRecordSize;
} // namespace taskrec

namespace progrec {
constexpr unsigned elementRef = 0; // u32[100]
constexpr unsigned kind = 400;
constexpr unsigned callIndex = 402;
constexpr unsigned flags = 418;
constexpr unsigned callInput = 420;  // f32[30]
constexpr unsigned callOutput = 540; // f32[10]
constexpr unsigned size = station::kProgramRecordSize;
} // namespace progrec

// Conversions from the doubles blocks compute on. None relies on an undefined cast.
namespace conv {
// Truncates toward zero, saturates to the int32 range, NaN gives 0.
inline std::int32_t toInt32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}
// Truncates, negative values and NaN give 0, saturates at 4294967295.
inline std::uint32_t toUInt32(double v)
{
    if (std::isnan(v) || v <= 0.0)
        return 0;
    if (v >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(v);
}
// Nearest float32 (ties to even); beyond the float range infinity.
inline float toFloat(double v)
{
    constexpr double overflow = 0x1.ffffffp+127; // halfway above FLT_MAX rounds to infinity
    if (v >= overflow)
        return std::numeric_limits<float>::infinity();
    if (v <= -overflow)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}
} // namespace conv
