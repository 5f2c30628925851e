#include "adrc.h"
#include "block.h"

namespace {
// Process order In5 selects; 0 for a value that selects none (between 1 and 5, not whole, or NaN).
int processOrder(double v)
{
    if (v <= 1.0)
        return 1;
    if (v == 2.0 || v == 3.0 || v == 4.0)
        return static_cast<int>(v);
    if (v >= 5.0)
        return 5;
    return 0;
}
} // namespace

// Linear ADRC of order 1..5: observer z1..z(m+1) in State1..6, saved copies of z2..z6 in State7..11,
// the offset q in Out2 takes up limits, inhibits and manual operation.
VAM_BLOCK(LinearAdrc)
{
    using blk::isOn;
    const double U0 = b.Out(1);
    const double q0 = b.Out(2);
    const double ff = b.In(14);
    double u = U0;
    double q = q0;
    double u0 = 0.0;

    const double wo = b.In(6) * b.In(3);
    const double b0 = b.In(4) / std::pow(10.0, b.In(9));
    const double e = b.In(1) - b.In(2);
    const double eps = b.State(1) - b.In(2);
    const double h = static_cast<double>(b.dt()) / 1000.0;

    if (isOn(b.In(10))) {
        // An order that selects none leaves observer, action and offset as they were.
        const int m = processOrder(b.In(5));
        if (m != 0) {
            double *z = &b.State(1);
            adrc::observerStep(z, m, wo, eps, h, ((U0 - q0) - ff) * b0);
            if (b0 != 0.0)
                u0 = adrc::controlLaw(m, b.In(3), e, z) / b0;

            const double hi = (b.In(7) - u0) - ff;
            const double lo = (b.In(8) - u0) - ff;
            if (q >= hi)
                q = hi;
            if (q <= lo)
                q = lo;
            u = (u0 + q) + ff;

            const bool riseInhibit = isOn(b.In(12));
            const bool fallInhibit = isOn(b.In(13));
            if (riseInhibit && U0 < u)
                q = (U0 - u0) - ff;
            if (fallInhibit && U0 > u)
                q = (U0 - u0) - ff;
            u = (u0 + q) + ff;

            if (b0 != 0.0)
                b.Out(4) = -z[m] / b0;

            const bool held = q >= hi || q <= lo || (riseInhibit && U0 < u) || (fallInhibit && U0 > u);
            adrc::holdOrSave(&b.State(2), &b.State(7), held);
        }
    } else if (blk::isOff(b.In(10))) {
        b.State(1) = b.In(2);
        for (int s = 2; s <= 6; ++s)
            b.State(s) = 0.0;
        q = b.In(11) - ff;
        u = q + ff;
    }

    if (u >= b.In(7))
        u = b.In(7);
    if (u <= b.In(8))
        u = b.In(8);

    b.Out(1) = u;
    b.Out(2) = q;
    b.Out(3) = u0 - b.Out(4);
    b.Out(5) = b.State(1);
}
