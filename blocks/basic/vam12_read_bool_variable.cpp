/*
 * Turns any non-zero byte of the element's BoolVariables point into true at output 1.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadBoolVariable) { readBool(b, BoolVariables); }
