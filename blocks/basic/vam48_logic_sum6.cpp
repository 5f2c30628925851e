/*
 * Adds the inputs as numbers: two ones give 2, not 1.
 */
#include "block.h"

VAM_BLOCK(LogicSum6) { b.Out(1) = ((((b.In(1) + b.In(2)) + b.In(3)) + b.In(4)) + b.In(5)) + b.In(6); }
