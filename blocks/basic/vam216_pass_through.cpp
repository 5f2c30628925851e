/*
 * Forwards input 1 to output 1 on every call, without enable, clamping or memory.
 */
#include "block.h"

VAM_BLOCK(PassThrough) { b.Out(1) = b.In(1); }
