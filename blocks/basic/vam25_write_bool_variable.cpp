/*
 * Passes the write to the shared writeBool, with BoolVariables as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(WriteBoolVariable) { writeBool(b, BoolVariables); }
