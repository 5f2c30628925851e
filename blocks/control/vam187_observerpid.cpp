/*
 * Sums proportional, integral, derivative, disturbance and feedforward parts into one limited
 * output. In automatic the observer advances first, because the derivative and disturbance parts
 * read its states; the integral part then absorbs limits and inhibits. In manual the observer is
 * reset and the integral part alone carries In13, where the next automatic call picks up.
 */
#include "adrc.h"
#include "block.h"

// PID whose derivative and disturbance parts come from a third-order observer (State1..3);
// State4..6 ride along with the hold and save copies in State7..11.
VAM_BLOCK(ObserverPid)
{
    using blk::isOn;
    const double U0 = b.Out(1);
    const double I0 = b.Out(3);
    const double ff = b.In(14);
    double u = U0;
    double P = b.Out(2);
    double I = I0;
    double D = b.Out(4);
    double W = b.Out(5);

    const double K = b.In(3);
    const double b0 = b.In(8) / std::pow(10.0, b.In(9));
    const double wo = b.In(10) * std::pow(b.In(4) * b0, 0.5);
    const double e = b.In(1) - b.In(2);
    const double eps = b.State(1) - b.In(2);
    const double dt = static_cast<double>(b.dt());

    if (isOn(b.In(15))) {
        double *z = &b.State(1);
        adrc::observerStep(z, 2, wo, eps, dt / 1000.0, ((U0 - I0) - ff) * b0);

        P = (K * b.In(4)) * e;
        // dt is in milliseconds and In5 in minutes: K = 2, e = 3, dt = 500 and In5 = 1 add 0.05.
        I = I + (((dt * K) / 1000.0) * e) / (b.In(5) * 60.0);
        D = ((-K * b.In(6)) * z[1]) / b.In(7);
        if (b0 != 0.0)
            W = (-K * z[2]) / b0;

        const double hi = (((b.In(11) - P) - D) - W) - ff;
        const double lo = (((b.In(12) - P) - D) - W) - ff;
        if (I >= hi)
            I = hi;
        if (I <= lo)
            I = lo;
        u = (((P + I) + D) + W) + ff;

        const bool riseInhibit = isOn(b.In(16));
        const bool fallInhibit = isOn(b.In(17));
        if (riseInhibit && U0 < u)
            I = (((U0 - P) - D) - W) - ff;
        if (fallInhibit && U0 > u)
            I = (((U0 - P) - D) - W) - ff;
        u = (((P + I) + D) + W) + ff;

        const bool held = I >= hi || I <= lo || (riseInhibit && U0 < u) || (fallInhibit && U0 > u);
        adrc::holdOrSave(&b.State(2), &b.State(7), held);
    } else if (blk::isOff(b.In(15))) {
        // With z1 at the measurement, automatic starts without a stale observer error.
        b.State(1) = b.In(2);
        for (int s = 2; s <= 6; ++s)
            b.State(s) = 0.0;
        P = 0.0;
        D = 0.0;
        W = 0.0;
        I = b.In(13) - ff;
        u = I + ff;
    }

    if (u >= b.In(11))
        u = b.In(11);
    if (u <= b.In(12))
        u = b.In(12);

    // The integral part continues from a forced output when the force ends.
    if (b.output1Forced())
        I = (((b.forceValue1() - P) - D) - W) - ff;

    b.Out(1) = u;
    b.Out(2) = P;
    b.Out(3) = I;
    b.Out(4) = D;
    b.Out(5) = W;
    b.Out(6) = b.State(1);
}
