#include "block.h"

#include <limits>

// PID whose gains adapt by gradient steps on the error and a process-gain estimate g, with a
// windowed average of the output. Ki is a per-call factor; between calls Out6 keeps it as the
// integral time in minutes, which each call converts with its own dt.
VAM_BLOCK(SelfTuningPid)
{
    using blk::isOn;
    const double dt = static_cast<double>(b.dt());
    const double inf = std::numeric_limits<double>::infinity();

    // A Ki bound whose integral time is not above 0 is no bound.
    const double kiMin = b.In(21) > 0.0 ? dt / (b.In(21) * 1000.0) : -inf;
    const double kiMax = b.In(22) > 0.0 ? dt / (b.In(22) * 1000.0) : inf;

    const double U0 = b.Out(1);
    const double ti = b.Out(6);
    double u = U0;
    double P = b.Out(2);
    double I = b.Out(3);
    double D = b.Out(4);
    double Kp = b.Out(5);
    // No integral time stands for no integral action.
    const double kiLoaded = ti > 0.0 ? dt / (ti * 1000.0) : 0.0;
    double Ki = kiLoaded;
    double Kd = b.Out(7);
    double g = b.Out(8);
    double A = b.Out(9);

    const double Kp0 = b.In(7);
    const double Ki0 = b.In(8) > 0.0 ? dt / (b.In(8) * 1000.0) : 0.0;
    const double Kd0 = b.In(10) > 0.0 ? b.In(9) * std::exp(-dt / (b.In(10) * 1000.0)) : 0.0;

    if (isOn(b.In(26))) {
        Kp = Kp0;
        Ki = Ki0;
        Kd = Kd0;
    }
    if (b.State(1) != 1.0) {
        Kp = Kp0;
        Ki = Ki0;
        Kd = Kd0;
        b.State(1) = 1.0;
    }

    const double E1 = b.State(4);
    const double E2 = b.State(5);
    const double du = U0 - b.State(2);
    const double dy = b.In(2) - b.State(3);

    // Dead band; a NaN error or band passes none of the tests and gives 0.
    const double d = b.In(1) - b.In(2);
    const double band = b.In(11);
    double e = 0.0;
    if (d >= band)
        e = d - band;
    else if (d < band && d >= -band)
        e = 0.0;
    else if (d < -band)
        e = d + band;
    e = e * b.In(6);

    const double ff = b.In(5);
    const double bias = b.In(29);
    const double hiOut = b.In(12);
    const double loOut = b.In(13);

    if (blk::isOff(b.In(4))) {
        D = 0.0;
        I = (((b.In(3) - P) - D) - bias) - ff;
        u = (((P + D) + I) + bias) + ff;
    } else if (isOn(b.In(4))) {
        g = g + ((dy - g * du) * du) / (du * du + 1.0);

        if (isOn(b.In(25)) && blk::isOff(b.In(26)) && U0 > loOut && U0 < hiOut) {
            const double hm = dt / 60000.0;
            Kp = Kp + (((hm * b.In(16)) * e) * g) * (e - E1);
            Ki = Ki + (((hm * b.In(17)) * e) * g) * e;
            Kd = Kd + (((hm * b.In(18)) * e) * g) * ((e - (E1 + E1)) + E2);
            if (Kp <= 0.0)
                Kp = Kp0;
            if (Ki <= 0.0)
                Ki = Ki0;
            if (Kd <= 0.0)
                Kd = Kd0;
            if (Kp < b.In(20))
                Kp = b.In(20);
            if (Kp > b.In(19))
                Kp = b.In(19);
            if (Ki < kiMin)
                Ki = kiMin;
            if (Ki > kiMax)
                Ki = kiMax;
            if (Kd < b.In(24))
                Kd = b.In(24);
            if (Kd > b.In(23))
                Kd = b.In(23);
        }

        P = Kp * e;
        I = I + (Ki * e) / 60.0;
        D = (e - E1) * Kd;

        // An integral part at a bound takes back this call's change of Ki.
        const double hi = (((hiOut - ff) - P) - D) - bias;
        const double lo = (((loOut - ff) - P) - D) - bias;
        if (I >= hi) {
            I = hi;
            if (ti > 0.0)
                Ki = kiLoaded;
        }
        if (I <= lo) {
            I = lo;
            if (ti > 0.0)
                Ki = kiLoaded;
        }
        u = (((P + I) + D) + bias) + ff;
    }

    if (isOn(b.In(14)) && U0 < u) {
        u = U0;
        I = (((u - ff) - P) - D) - bias;
        if (ti > 0.0)
            Ki = kiLoaded;
    }
    if (isOn(b.In(15)) && U0 > u) {
        u = U0;
        I = (((u - ff) - P) - D) - bias;
        if (ti > 0.0)
            Ki = kiLoaded;
    }

    if (u >= hiOut)
        u = hiOut;
    if (u <= loOut)
        u = loOut;

    // The window closes once its count reaches the number of calls it spans at the present dt,
    // so a dt that varies from call to call cannot keep it open; a window of no length never closes.
    b.State(9) = b.State(9) + 1.0;
    b.State(8) = (b.State(8) + u) - bias;
    const double window = b.In(27);
    const double n = ((window * 60.0) * 1000.0) / dt;
    if (n > 0.0 && b.State(9) >= n) {
        const double w = b.In(28);
        const double past = (((A * w) * 60.0) * window) * 1000.0 / dt;
        const double weight = (((w * 60.0) * window) * 1000.0) / dt;
        A = (past + b.State(8)) / (weight + b.State(9));
        b.State(9) = 0.0;
        b.State(8) = 0.0;
    }

    if (b.output1Forced())
        I = (((b.forceValue1() - P) - D) - bias) - ff;

    b.State(2) = U0;
    b.State(3) = b.In(2);
    b.State(4) = e;
    b.State(5) = E1;

    b.Out(1) = u;
    b.Out(2) = P;
    b.Out(3) = I;
    b.Out(4) = D;
    b.Out(5) = Kp;
    if (Ki > 0.0)
        b.Out(6) = dt / (Ki * 1000.0);
    b.Out(7) = Kd;
    b.Out(8) = g;
    b.Out(9) = A;
}
