#include "adrc.h"
#include "block.h"

// Second-order linear ADRC whose bandwidth adapts with e² × g / b0; observer z1..z3 in Out2..Out4,
// the bandwidth in Out5, the process-gain estimate g in Out6.
VAM_BLOCK(AdaptiveLinearAdrc)
{
    const double U0 = b.Out(1);
    const double wcLoaded = b.Out(5);
    const double gLoaded = b.Out(6);
    const double b0 = b.In(4);
    const double dt = static_cast<double>(b.dt());

    const double gamma = (b.In(5) * dt) / 1000.0 / 60.0;
    double wc = b.In(3);
    const double wo = b.In(3) * 10.0;

    const double du = b.State(1) - b.State(2);
    const double dy = b.In(2) - b.State(3);
    const double g = gLoaded + ((dy - gLoaded * du) * du) / (du * du + 1.0);

    const double e = b.In(1) - b.In(2);
    const double eps = b.Out(2) - b.In(2);

    if (blk::isOn(b.In(10)) && b0 != 0.0) {
        wc = wcLoaded + (((gamma * e) * g) * e) / b0;
        if (wc <= b.In(7))
            wc = b.In(7);
        if (wc >= b.In(6))
            wc = b.In(6);
    }
    if (blk::isOn(b.In(11)))
        wc = b.In(3);

    double *z = &b.Out(2);
    adrc::observerStep(z, 2, wo, eps, dt / 1000.0, b0 * U0);

    double u = U0;
    if (b0 != 0.0)
        u = adrc::controlLaw(2, wc, e, z) / b0;

    // A limited output keeps the bandwidth of the previous call.
    if (u >= b.In(8)) {
        u = b.In(8);
        wc = wcLoaded;
    }
    if (u <= b.In(9)) {
        u = b.In(9);
        wc = wcLoaded;
    }

    b.State(2) = b.State(1);
    b.State(1) = u;
    b.State(3) = b.In(2);
    b.Out(1) = u;
    b.Out(5) = wc;
    b.Out(6) = g;
}
