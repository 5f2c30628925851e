#include "bitwrite.h"

// Bit 1 is the least significant bit, bit 32 the most.
VAM_BLOCK(BitWriteLsbFirst)
{
    bitwrite::run(b, [](std::uint32_t s) { return 1u << s; });
}
