/*
 * Passes the write to the shared writeReal, with RealExport as its area.
 */
#include "pointaccess.h"

using namespace pointaccess;

VAM_BLOCK(WriteRealExport) { writeReal(b, RealExport); }
