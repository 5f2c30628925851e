/*
 * Reads the element's float32 point in RealMemory to output 1; an invalid pointNo gives 0.0.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadRealMemory) { readReal(b, RealMemory); }
