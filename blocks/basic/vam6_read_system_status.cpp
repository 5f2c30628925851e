/*
 * Leaves the whole call to the shared readWord, bound to SystemStatus.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(ReadSystemStatus) { readWord(b, SystemStatus); }
