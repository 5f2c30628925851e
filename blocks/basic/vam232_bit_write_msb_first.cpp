#include "bitwrite.h"

// Bit 1 is the most significant bit, bit 32 the least.
VAM_BLOCK(BitWriteMsbFirst)
{
    bitwrite::run(b, [](std::uint32_t s) { return 0x80000000u >> s; });
}
