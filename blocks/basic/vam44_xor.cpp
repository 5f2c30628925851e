#include "block.h"

// Compares the two numbers, not their truth: 2 and 1 differ, NaN differs from everything.
VAM_BLOCK(Xor) { b.Out(1) = b.In(1) == b.In(2) ? 0.0 : 1.0; }
