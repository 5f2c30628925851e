/*
 * Rewrites output 1 as 0.0 on every call, so no earlier value survives there.
 */
#include "block.h"

VAM_BLOCK(ConstZero) { b.Out(1) = 0.0; }
