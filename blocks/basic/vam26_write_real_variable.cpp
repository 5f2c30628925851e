/*
 * Passes the write to the shared writeReal, with RealVariables as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(WriteRealVariable) { writeReal(b, RealVariables); }
