#include "block.h"

// In2 + In3 x + In4 x^2 + In5 x^3 + In6 x^4 with x = In1, the products formed first, then added in order.
VAM_BLOCK(Polynomial4)
{
    const double x = b.In(1);
    b.Out(1) = (((b.In(2) + b.In(3) * x) + b.In(4) * std::pow(x, 2.0)) + b.In(5) * std::pow(x, 3.0)) +
               b.In(6) * std::pow(x, 4.0);
}
