#include "block.h"

// Simulates In6 / (In5 s³ + In4 s² + In3 s + In2) driven by In1, stepping in whole seconds of dt.
VAM_BLOCK(ThirdOrderProcessModel)
{
    const double h = static_cast<double>(b.dt() / 1000u); // the fraction of a second is dropped
    const double y2 = b.State(3);
    b.State(1) = b.State(1) + h * b.State(2);
    b.State(2) = b.State(2) + h * y2;
    // A zero leading coefficient would turn the states into NaN for good; the model holds y'' instead.
    if (b.In(5) != 0.0)
        b.State(3) = y2 + (h * ((((-b.In(2)) * b.State(1) - b.State(2) * b.In(3)) - y2 * b.In(4)) + b.In(6) * b.In(1))) /
                              b.In(5);
    b.Out(1) = b.State(1);
}
