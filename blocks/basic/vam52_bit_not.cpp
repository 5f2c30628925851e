/*
 * Inverts every bit of the signed integer part: 0 gives -1.
 */
#include "block.h"

VAM_BLOCK(BitNot) { b.Out(1) = static_cast<double>(~blk::toInt(b.In(1))); }
