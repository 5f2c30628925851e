/*
 * Passes the write to the shared writeInt, with IntVariables as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(WriteIntVariable) { writeInt(b, IntVariables); }
