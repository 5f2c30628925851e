#include "pointaccess.h"

using namespace pointaccess;

// Only the first 1000 of the 2000 export points can be read back.
VAM_BLOCK(ReadBoolExport) { readBool(b, BoolExport, 1000); }
