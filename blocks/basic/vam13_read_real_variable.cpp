/*
 * Puts the element's RealVariables point on output 1, overwriting it with 0.0 when pointNo is
 * invalid.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadRealVariable) { readReal(b, RealVariables); }
