// AreaCode: how a block chooses a data area at run time. A code is the function number of the point
// block that reads (1..14) or writes (21..27) that area; an area with both is reached by either.
#pragma once

#include "areatable.h"

#include <cstdint>

namespace areacode {

// How the single-value, fill and ring blocks see one value of the area.
enum class Slot : unsigned char { None, Byte, Float, Int };

struct Target {
    unsigned area;     // data area number (meaningless when slot is None)
    unsigned runSize;  // bytes per element when a run of elements is copied
    Slot slot;         // one value for the other blocks; SystemStatus is read as float32 slots
    bool singleWrite;  // taken by the single-value write blocks; input areas and read-only codes are not
};

constexpr Target kNoArea{0, 0, Slot::None, false};

constexpr Target target(std::int64_t code)
{
    using namespace station;
    switch (code) {
    case 1: return {DiImage, 1, Slot::Byte, false};
    case 2: return {DoImage, 1, Slot::Byte, true};
    case 3: return {AiImage, 4, Slot::Float, false};
    case 4: return {AoImage, 4, Slot::Float, false};
    case 5: return {SystemFlags, 1, Slot::Byte, false};
    case 6: return {SystemStatus, 2, Slot::Float, false};
    case 7: return {BoolImport, 1, Slot::Byte, false};
    case 8: return {RealImport, 4, Slot::Float, false};
    case 9: return {BoolMemory, 1, Slot::Byte, true};
    case 10: return {ByteMemory, 1, Slot::Byte, true};
    case 11: return {RealMemory, 4, Slot::Float, true};
    case 12: return {BoolVariables, 1, Slot::Byte, true};
    case 13: return {RealVariables, 4, Slot::Float, true};
    case 14: return {IntVariables, 4, Slot::Int, true};
    case 21: return {DoImage, 1, Slot::Byte, true};
    case 22: return {AoImage, 4, Slot::Float, true};
    case 23: return {BoolExport, 1, Slot::Byte, true};
    case 24: return {RealExport, 4, Slot::Float, true};
    case 25: return {BoolVariables, 1, Slot::Byte, true};
    case 26: return {RealVariables, 4, Slot::Float, true};
    case 27: return {IntVariables, 4, Slot::Int, true};
    default: return kNoArea;
    }
}

constexpr bool accepts(const Target &t, Slot slot) { return t.slot != Slot::None && t.slot == slot; }

// Whether bytes from byte offset lie inside the area. Either may be negative or huge.
constexpr bool fits(unsigned area, std::int64_t offset, std::int64_t bytes)
{
    return offset >= 0 && bytes >= 0 && offset + bytes <= static_cast<std::int64_t>(station::kAreaSize[area]);
}

// The Attributes byte that a service-disable code (50001..50007) switches, or 0 for any other code.
constexpr unsigned serviceDisableByte(std::int64_t code)
{
    constexpr unsigned kDisableA = 113; // disable bytes of services A..Y
    switch (code) {
    case 50001: return kDisableA + ('B' - 'A');
    case 50002: return kDisableA + ('C' - 'A');
    case 50003: return kDisableA + ('H' - 'A');
    case 50004: return kDisableA + ('J' - 'A');
    case 50005: return kDisableA + ('K' - 'A');
    case 50006: return kDisableA + ('L' - 'A');
    case 50007: return kDisableA + ('Q' - 'A');
    default: return 0;
    }
}

} // namespace areacode
