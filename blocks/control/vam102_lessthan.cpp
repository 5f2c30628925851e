/*
 * Out1 is 1 while In1 is strictly below In2; equal or NaN inputs give 0.
 */
#include "block.h"

VAM_BLOCK(LessThan) { b.Out(1) = blk::truth(b.In(1) < b.In(2)); }
