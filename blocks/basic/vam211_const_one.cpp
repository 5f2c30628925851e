/*
 * Drives output 1 to 1.0 on every call, with no input, enable or state involved.
 */
#include "block.h"

VAM_BLOCK(ConstOne) { b.Out(1) = 1.0; }
