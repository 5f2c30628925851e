/*
 * Writes the product of In1 and In2 to Out1, keeping no state.
 */
#include "block.h"

VAM_BLOCK(Multiply2) { b.Out(1) = b.In(1) * b.In(2); }
