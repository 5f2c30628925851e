#include "stringrecord.h"

// Makes the element's string record (pointNo) an output other blocks can link to.
VAM_BLOCK(StringRef) { b.Out(1) = strrec::valid(b.pointNo()) ? b.pointNo() : 0.0; }
