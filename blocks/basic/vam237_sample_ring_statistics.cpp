#include "areacode.h"
#include "block.h"

// A ring of In6 float32 samples in RealVariables from slot In5 (from 1): each rising edge of In1 stores
// In2 into the next slot. Out1 and Out2 are the extremes since the last fill, Out3 the ring's mean,
// Out4 the value of ring slot In3 (from 1). In7 not 0 fills the whole ring and starts over.
// State1 keeps In1 for the edge, State2 the next slot.
VAM_BLOCK(SampleRingStatistics)
{
    const float sample = conv::toFloat(b.In(2));
    const std::uint32_t show = blk::low16(blk::toUInt(b.In(3)));
    const std::uint32_t code = blk::low16(blk::toUInt(b.In(4)));
    const std::uint32_t first = blk::low16(blk::toUInt((b.In(5) - 1.0) * 4.0));
    const std::uint32_t n = blk::low16(blk::toUInt(b.In(6)));
    std::uint32_t next = blk::low16(blk::toUInt(b.State(2)));

    if ((code != 13 && code != 26) || !areacode::fits(station::RealVariables, first, std::int64_t{4} * n))
        return;
    unsigned char *ring = b.area(station::RealVariables) + first;

    if (blk::nonZero(b.In(7))) {
        for (std::uint32_t i = 0; i < n; ++i) {
            le::putF32(ring + 4 * i, sample);
            b.Out(1) = b.Out(2) = b.Out(3) = b.Out(4) = sample;
            next = 0;
        }
    } else if (blk::nonZero(b.In(1)) && blk::isOff(b.State(1)) && n != 0) {
        const std::uint32_t slot = next % n;
        le::putF32(ring + 4 * slot, sample);
        next = blk::low16(slot + 1);
        if (!(b.Out(1) >= sample))
            b.Out(1) = sample;
        if (!(b.Out(2) <= sample))
            b.Out(2) = sample;
        double sum = 0.0;
        for (std::uint32_t j = 0; j < n; ++j) {
            const double value = le::f32(ring + 4 * j);
            sum += value;
            if (show == j + 1)
                b.Out(4) = value;
        }
        b.Out(3) = sum / n;
    }
    b.State(1) = b.In(1);
    b.State(2) = next;
}
