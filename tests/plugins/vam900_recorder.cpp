// Test plug-in: copies the frame it was called with into Spare28 (the test reads what the engine
// loaded), then applies the edits the test left at byte 65536 of Spare28: a u32 count and that many
// {u32 frame byte offset, 8 value bytes} entries, each written into the frame (doubles for input,
// output, forceValue and state entries; the low 2 bytes for status words).
#include "block.h"

#include <cstring>

extern "C" void VamALG(TDataP *areas, TIOWFO *frame)
{
    unsigned char *spare = areas->area[station::Spare28];
    std::memcpy(spare, frame, sizeof *frame);
    const unsigned char *edits = spare + 65536;
    const std::uint32_t count = le::u32(edits);
    auto *bytes = reinterpret_cast<unsigned char *>(frame);
    for (std::uint32_t i = 0; i < count && i < 100; ++i) {
        const unsigned char *e = edits + 4 + 12 * i;
        const std::uint32_t offset = le::u32(e);
        if (offset >= offsetof(TIOWFO, dt) && offset < offsetof(TIOWFO, linked))
            std::memcpy(bytes + offset, e + 4, 2);
        else if (offset + 8 <= offsetof(TIOWFO, dt))
            std::memcpy(bytes + offset, e + 4, 8);
    }
}
