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

// Conversions between stored values and the doubles blocks compute on. None relies on an undefined cast.
//
// `plain` states each conversion with the compiler's floating-point operations. Without a
// floating-point unit every one of them is a library call, and the range and NaN checks cost more
// calls than the conversion itself, so `bits` does the same on the bit patterns with integer
// operations, giving the same bits. A NaN (rare) still goes through the compiler's own
// conversion: what becomes of its sign and payload differs between run-time libraries.
namespace conv {
namespace plain {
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
inline std::uint32_t toFloatBits(double v)
{
    const float f = toFloat(v);
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline double fromFloatBits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return static_cast<double>(f);
}
inline double fromInt32(std::int32_t i) { return static_cast<double>(i); }
} // namespace plain

namespace bits {
inline std::uint32_t high(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return static_cast<std::uint32_t>(u >> 32);
}
inline std::uint32_t low(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return static_cast<std::uint32_t>(u);
}
inline double fromWords(std::uint32_t high, std::uint32_t low)
{
    const std::uint64_t u = static_cast<std::uint64_t>(high) << 32 | low;
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}
// Magnitude of the integer part of a double with unbiased exponent 0..31: the 53-bit significand
// (high word's 20 bits and the implicit 1, then the low word) shifted right by 52 - exponent.
inline std::uint32_t integerPart(std::uint32_t hi, std::uint32_t lo, unsigned exponent)
{
    const std::uint32_t top = (hi & 0xfffffu) | 0x100000u;
    if (exponent <= 20)
        return top >> (20 - exponent);
    return top << (exponent - 20) | lo >> (52 - exponent);
}
inline bool isNaN(std::uint32_t hi, std::uint32_t lo)
{
    const std::uint32_t magnitude = hi & 0x7fffffffu;
    return magnitude > 0x7ff00000u || (magnitude == 0x7ff00000u && lo != 0);
}

inline std::int32_t toInt32(double v)
{
    const std::uint32_t hi = high(v);
    const std::uint32_t lo = low(v);
    const unsigned e = (hi >> 20) & 0x7ffu;
    if (e < 1023) // |v| < 1, zeros, subnormals
        return 0;
    if (e >= 1023 + 31) { // |v| >= 2^31, infinities, NaN
        if (isNaN(hi, lo))
            return 0;
        return hi >> 31 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }
    const auto magnitude = static_cast<std::int32_t>(integerPart(hi, lo, e - 1023));
    return hi >> 31 ? -magnitude : magnitude;
}

inline std::uint32_t toUInt32(double v)
{
    const std::uint32_t hi = high(v);
    const unsigned e = (hi >> 20) & 0x7ffu;
    if (hi >> 31 || e < 1023) // negative (NaN too), |v| < 1
        return 0;
    const std::uint32_t lo = low(v);
    if (e >= 1023 + 32)
        return isNaN(hi, lo) ? 0 : 4294967295u;
    return integerPart(hi, lo, e - 1023);
}

// Rounds to nearest, ties to even: the double's exponent e (biased by 1023) maps to float32's e - 896.
inline std::uint32_t toFloatBits(double v)
{
    const std::uint32_t hi = high(v);
    const std::uint32_t lo = low(v);
    const std::uint32_t sign = hi & 0x80000000u;
    const unsigned e = (hi >> 20) & 0x7ffu;
    if (e == 0x7ff && isNaN(hi, lo))
        return plain::toFloatBits(v);
    if (e > 1023 + 127) // |v| >= 2^128, infinities
        return sign | 0x7f800000u;
    if (e > 896) {
        // 23 fraction bits kept, 29 dropped; a carry out of the fraction steps the exponent, up to infinity.
        const std::uint32_t kept = sign | (e - 896) << 23 | (hi & 0xfffffu) << 3 | lo >> 29;
        const std::uint32_t dropped = lo & 0x1fffffffu;
        return kept + (dropped > 0x10000000u || (dropped == 0x10000000u && (kept & 1u)));
    }
    if (e <= 872) // below half the smallest subnormal: zero
        return sign;
    // Subnormal result in units of 2^-149: the significand's top 32 bits shifted right by 905 - e
    // (9..32); the 21 bits below them only break ties.
    const std::uint32_t top = ((hi & 0xfffffu) | 0x100000u) << 11 | lo >> 21;
    const bool sticky = (lo & 0x1fffffu) != 0;
    const unsigned shift = 905 - e;
    const std::uint32_t kept = (top >> 1) >> (shift - 1);
    const std::uint32_t dropped = top << (32 - shift);
    const bool up = dropped > 0x80000000u || (dropped == 0x80000000u && (sticky || (kept & 1u)));
    return sign | (kept + up);
}
inline float toFloat(double v)
{
    const std::uint32_t u = toFloatBits(v);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline unsigned leadingZeros(std::uint32_t u) { return static_cast<unsigned>(__builtin_clz(u)); }

// Exact: float32's exponent bias 127 becomes 1023, the fraction moves to the top of 52 bits.
inline double fromFloatBits(std::uint32_t u)
{
    const std::uint32_t sign = u & 0x80000000u;
    const unsigned e = (u >> 23) & 0xffu;
    const std::uint32_t fraction = u & 0x7fffffu;
    if (e == 0xff) {
        if (fraction != 0)
            return plain::fromFloatBits(u);
        return fromWords(sign | 0x7ff00000u, 0);
    }
    if (e == 0) {
        if (fraction == 0)
            return fromWords(sign, 0);
        // Subnormal: the leading 1 at bit 31 - n becomes the implicit bit of exponent 2^(31 - n - 149).
        const unsigned n = leadingZeros(fraction);
        const std::uint32_t rest = (fraction << n) << 1; // fraction below the leading 1, left-aligned
        return fromWords(sign | (1023u + 31u - 149u - n) << 20 | rest >> 12, rest << 20);
    }
    return fromWords(sign | (e + 896u) << 20 | fraction >> 3, fraction << 29);
}

inline double fromInt32(std::int32_t i)
{
    if (i == 0)
        return 0.0;
    const std::uint32_t sign = i < 0 ? 0x80000000u : 0u;
    const std::uint32_t magnitude = i < 0 ? 0u - static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i);
    const unsigned n = leadingZeros(magnitude);
    const std::uint32_t rest = (magnitude << n) << 1;
    return fromWords(sign | (1023u + 31u - n) << 20 | rest >> 12, rest << 20);
}
} // namespace bits

// The bit forms where there is no floating-point unit; elsewhere the hardware's own conversions
// are as cheap or cheaper.
#ifndef STATION_BIT_CONVERSIONS
#ifdef __SOFTFP__
#define STATION_BIT_CONVERSIONS 1
#else
#define STATION_BIT_CONVERSIONS 0
#endif
#endif
#if STATION_BIT_CONVERSIONS
using bits::fromFloatBits;
using bits::fromInt32;
using bits::toFloat;
using bits::toFloatBits;
using bits::toInt32;
using bits::toUInt32;
#else
using plain::fromFloatBits;
using plain::fromInt32;
using plain::toFloat;
using plain::toFloatBits;
using plain::toInt32;
using plain::toUInt32;
#endif
} // namespace conv
