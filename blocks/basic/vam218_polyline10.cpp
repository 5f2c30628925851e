#include "block.h"

// A curve through ten points (x_i, y_i) = (In(2i), In(2i + 1)), evaluated on its leading strictly
// ascending run. A descending neighbour anywhere among the ten is a parameter error.
VAM_BLOCK(Polyline10)
{
    auto x = [&b](int i) { return b.In(2 * i); };
    auto y = [&b](int i) { return b.In(2 * i + 1); };

    // State1 and State2 are the order check's scratch, written in every call.
    b.State(2) = 0.0;
    for (int i = 1; i <= 9; ++i) {
        b.State(1) = x(i) > x(i + 1) ? 1.0 : 0.0;
        b.State(2) = (b.State(1) != 0.0 || b.State(2) != 0.0) ? 1.0 : 0.0;
    }
    b.paramError(b.State(2) == 1.0);

    int n = 1;
    for (int i = 1; i <= 9; ++i) {
        if (!(x(i) < x(i + 1)))
            break;
        ++n;
    }

    const double in = b.In(1);
    if (n == 1) {
        b.Out(1) = y(1);
    } else {
        for (int i = 1; i <= n - 1; ++i) {
            if (x(i) < in && in <= x(i + 1))
                b.Out(1) = (in - x(i)) * ((y(i + 1) - y(i)) / (x(i + 1) - x(i))) + y(i);
        }
        if (in < x(1))
            b.Out(1) = y(1);
        if (in > x(n))
            b.Out(1) = y(n);
    }
    if (in == x(1))
        b.Out(1) = y(1);
}
