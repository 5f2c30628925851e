/*
 * Only exactly 0 counts as off, so 0.5 gives 0.
 */
#include "block.h"

VAM_BLOCK(Not) { b.Out(1) = blk::truth(blk::isOff(b.In(1))); }
