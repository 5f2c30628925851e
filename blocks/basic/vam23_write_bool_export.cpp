/*
 * Passes the write to the shared writeBool, with BoolExport as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(WriteBoolExport) { writeBool(b, BoolExport); }
