#include "block.h"

// Any enable but 0.0 passes the value, NaN included.
VAM_BLOCK(EnableGate) { b.Out(1) = blk::nonZero(b.In(1)) ? b.In(2) : 0.0; }
