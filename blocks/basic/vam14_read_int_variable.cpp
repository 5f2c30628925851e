/*
 * Widens the element's int32 IntVariables point to double; a float32 output rounds odd values
 * above 2^24.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadIntVariable) { readInt(b, IntVariables); }
