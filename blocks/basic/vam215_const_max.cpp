#include "block.h"

// Near the top of the float32 range; a float32 output stores 3.3999999521443642e38.
VAM_BLOCK(ConstMax) { b.Out(1) = 3.4e38; }
