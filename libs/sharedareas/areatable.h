// The node's data areas: numbers, sizes, saved list, mirrors, retained regions and the
// record counts that follow from the sizes. Header-only so that block plug-ins, which link
// nothing but the C library, read the same table as the libraries.
#pragma once

#include <cstdint>

namespace station {

enum Area : unsigned {
    DiImage = 0, DiForceValue, DiForceFlag,
    DoImage, DoForceValue, DoForceFlag,
    AiImage, AiForceValue, AiForceFlag,
    AoImage, AoForceValue, AoForceFlag,
    SystemFlags, SystemStatus,
    BoolImport, BoolExport, RealImport, RealExport,
    BoolMemory, ByteMemory, RealMemory,
    BoolVariables, RealVariables, IntVariables,
    Spare24, Spare25, Spare26,
    StringTable, Spare28, Spare29, Spare30,
    CommandMailbox, Spare32, Spare33, Spare34, Spare35,
    MainTaskList, TaskTable, ProgramTable, ElementTable,
    MessageQueue, Spare41, Attributes, SaveControl, Spare44,
    ChannelRequests, ChannelReplies,
};

constexpr unsigned kAreaCount = 47;
constexpr unsigned kSaveCount = 32;
constexpr unsigned kPhyCount = 4;

// Remote-read channels: 16 slots of one datagram each.
constexpr std::uint32_t kChannelSlotSize = 1472;
constexpr std::uint32_t kChannelSlots = 16;

constexpr std::uint32_t kAreaSize[kAreaCount] = {
    240, 240, 240,              // Di
    160, 160, 160,              // Do
    320, 320, 80,               // Ai
    320, 320, 80,               // Ao
    320, 640,                   // SystemFlags, SystemStatus
    2000, 2000, 8000, 8000,     // imports and exports
    500, 500, 2000,             // memories
    2000, 8000, 8000,           // variables
    1, 100, 400,                // spares 24-26
    8388608, 16777216, 1, 1,    // StringTable, spares 28-30
    7200, 280, 1, 1, 1,         // CommandMailbox, spares 32-35
    512, 24800, 310000, 720000, // MainTaskList, TaskTable, ProgramTable, ElementTable
    1472000, 1, 400, 4096, 1,   // MessageQueue, Spare41, Attributes, SaveControl, Spare44
    kChannelSlots * kChannelSlotSize, kChannelSlots * kChannelSlotSize,
};

// Mirror k mirrors image area kPhyIndex[k]: PhyDi, PhyDo, PhyAi, PhyAo.
constexpr std::uint32_t kPhyIndex[kPhyCount] = {DiImage, DoImage, AiImage, AoImage};

// The saved areas, in the order every user walks them; RealMemory stands in it twice.
constexpr std::uint32_t kSaveIndex[kSaveCount] = {
    1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 20, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 32, 35, 36, 37, 38, 39, 41, 42, 44,
};

// False at the second place of an area that stands twice in the list (RealMemory): both places
// name one file.
constexpr bool firstInSaveIndex(unsigned i)
{
    for (unsigned k = 0; k < i; ++k)
        if (kSaveIndex[k] == kSaveIndex[i])
            return false;
    return true;
}

struct RetainedRegion {
    std::uint32_t area;
    std::uint32_t first;
    std::uint32_t length;
};
constexpr unsigned kRetainedCount = 3;
constexpr RetainedRegion kRetainedRegion[kRetainedCount] = {
    {BoolVariables, 1800, 200},
    {RealVariables, 7200, 800},
    {IntVariables, 7200, 800},
};

// Record sizes and the counts that follow from the area sizes.
constexpr std::uint32_t kTaskRecordSize = 620;
constexpr std::uint32_t kProgramRecordSize = 620;
constexpr std::uint32_t kElementRecordSize = 72;
constexpr std::uint32_t kTBuffSize = 1472;
constexpr std::uint32_t kStringRecordSize = 256;

constexpr std::uint32_t kTaskCount = kAreaSize[TaskTable] / kTaskRecordSize;
constexpr std::uint32_t kProgramCount = kAreaSize[ProgramTable] / kProgramRecordSize;
constexpr std::uint32_t kElementCount = kAreaSize[ElementTable] / kElementRecordSize;
constexpr std::uint32_t kMainTaskRefs = kAreaSize[MainTaskList] / 4;
constexpr std::uint32_t kQueueSlots = kAreaSize[MessageQueue] / kTBuffSize;
constexpr std::uint32_t kStringRecords = kAreaSize[StringTable] / kStringRecordSize;

static_assert(kTaskCount == 40 && kProgramCount == 500 && kElementCount == 10000, "record counts");
static_assert(kMainTaskRefs == 128 && kQueueSlots == 1000 && kStringRecords == 32768, "record counts");

constexpr std::uint64_t totalAreaBytes()
{
    std::uint64_t sum = 0;
    for (std::uint32_t s : kAreaSize)
        sum += s;
    return sum;
}
// The table's 27,750,222 bytes with the two channel areas grown from one byte to 16 slots.
static_assert(totalAreaBytes() == 27750222ull - 2 + 2ull * kChannelSlots * kChannelSlotSize, "area sizes");

} // namespace station
