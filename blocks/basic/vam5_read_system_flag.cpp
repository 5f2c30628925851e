/*
 * Reads through the shared readBool, with SystemFlags as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadSystemFlag) { readBool(b, SystemFlags); }
