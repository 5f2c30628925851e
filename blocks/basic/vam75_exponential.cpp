/*
 * Out1 is e to the power In1; overflow gives infinity and sets no error flag.
 */
#include "block.h"

VAM_BLOCK(Exponential) { b.Out(1) = std::exp(b.In(1)); }
