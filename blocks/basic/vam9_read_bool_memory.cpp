/*
 * Same readBool as the import reader, bound to BoolMemory instead.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadBoolMemory) { readBool(b, BoolMemory); }
