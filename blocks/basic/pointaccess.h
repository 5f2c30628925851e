// Single-point readers and writers: the element's pointNo names the point (from 1); a point that
// is 0 or beyond the block's limit reads as 0.0 and is never written.
#pragma once

#include "block.h"

namespace pointaccess {

using namespace station;

// Point pointNo of area a with points of width bytes, or null when it is not a valid point.
// The limit defaults to the area's point count.
inline unsigned char *validPoint(blk::Block &b, unsigned a, unsigned width, unsigned limit = 0)
{
    const unsigned p = b.pointNo();
    if (limit != 0 && p > limit)
        return nullptr;
    return b.point(a, p, width);
}

inline void readBool(blk::Block &b, unsigned a, unsigned limit = 0)
{
    const unsigned char *p = validPoint(b, a, 1, limit);
    b.Out(1) = p ? blk::truth(*p != 0) : 0.0;
}

inline void readReal(blk::Block &b, unsigned a, unsigned limit = 0)
{
    const unsigned char *p = validPoint(b, a, 4, limit);
    b.Out(1) = p ? static_cast<double>(le::f32(p)) : 0.0;
}

inline void readInt(blk::Block &b, unsigned a)
{
    const unsigned char *p = validPoint(b, a, 4);
    b.Out(1) = p ? static_cast<double>(le::i32(p)) : 0.0;
}

inline void readWord(blk::Block &b, unsigned a)
{
    const unsigned char *p = validPoint(b, a, 2);
    b.Out(1) = p ? static_cast<double>(le::u16(p)) : 0.0;
}

inline void writeBool(blk::Block &b, unsigned a)
{
    if (unsigned char *p = validPoint(b, a, 1))
        *p = blk::nonZero(b.In(1)) ? 1 : 0;
}

inline void writeReal(blk::Block &b, unsigned a)
{
    if (unsigned char *p = validPoint(b, a, 4))
        le::putF32(p, conv::toFloat(b.In(1)));
}

inline void writeInt(blk::Block &b, unsigned a)
{
    if (unsigned char *p = validPoint(b, a, 4))
        le::putI32(p, blk::toInt(b.In(1)));
}

} // namespace pointaccess
