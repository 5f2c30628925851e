/*
 * Leaves the whole call to the shared readReal, bound to RealImport.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadRealImport) { readReal(b, RealImport); }
