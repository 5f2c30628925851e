/*
 * Reads through the shared readReal, with AoImage as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadAnalogOutput) { readReal(b, AoImage); }
