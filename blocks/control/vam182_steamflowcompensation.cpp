#include "block.h"

#include <cmath>

// A differential-pressure steam flow, compensated for the density from temperature and pressure,
// with a low-flow cut-off and a totaliser kept in Out2.
VAM_BLOCK(SteamFlowCompensation)
{
    const double T = b.In(2) + 273.15;    // K
    const double P = b.In(3) + 0.101325;  // MPa absolute
    // Empirical specific volume of superheated steam.
    const double v = (T * 0.004611) / P - 1.45 / std::pow(T * 0.01, 3.1)
                     - (std::pow(P, 2.0) * 603100) / std::pow(T * 0.01, 135.0);
    const double rho = 1 / v;

    if (b.In(1) > 0 && b.In(6) > 0 && b.In(4) > 0)
        b.Out(1) = b.In(5) * std::sqrt(b.In(1) / b.In(6)) * std::sqrt(rho / b.In(4));
    if (b.In(1) <= b.In(7))
        b.Out(1) = 0.0;
    b.Out(2) = b.Out(2) + b.Out(1) * b.dt() / 3600000;
    b.Out(3) = rho;
    if (blk::isOn(b.In(8)))
        b.Out(2) = 0.0;
}
