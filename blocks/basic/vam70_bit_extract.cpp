#include "block.h"

// Bit In2 (1 = least significant) of In1 and the bit above it; the truncating remainder keeps the
// dividend's sign, so a negative value gives -1 for a set bit.
VAM_BLOCK(BitExtract)
{
    b.Out(1) = static_cast<double>(blk::toInt(b.In(1) / std::pow(2.0, b.In(2) - 1.0)) % 2);
    b.Out(2) = static_cast<double>(blk::toInt(b.In(1) / std::pow(2.0, b.In(2))) % 2);
}
