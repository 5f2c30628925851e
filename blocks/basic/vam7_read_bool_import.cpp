/*
 * Leaves the whole call to the shared readBool, bound to BoolImport.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadBoolImport) { readBool(b, BoolImport); }
