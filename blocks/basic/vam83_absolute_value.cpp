#include "block.h"

// Everything not above 0 has its sign bit inverted, so 0.0 gives -0.0 and -0.0 gives 0.0.
VAM_BLOCK(AbsoluteValue) { b.Out(1) = b.In(1) > 0.0 ? b.In(1) : -b.In(1); }
