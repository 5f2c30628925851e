#include "block.h"

// The limits are not checked against each other.
VAM_BLOCK(OutOfRange) { b.Out(1) = blk::truth(b.In(1) > b.In(2) || b.In(1) < b.In(3)); }
