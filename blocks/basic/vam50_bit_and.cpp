/*
 * Combines the signed integer parts bit by bit: 6 and 3 give 2.
 */
#include "block.h"

VAM_BLOCK(BitAnd) { b.Out(1) = static_cast<double>(blk::toInt(b.In(1)) & blk::toInt(b.In(2))); }
