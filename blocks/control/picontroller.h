// The PI and PID controllers: one rule, the PID adding a filtered derivative term. The deviation
// comes in on In1; the integral is clamped so that bias + I + P (+ D) stays within the limits.
#pragma once

#include "block.h"

namespace blk {

struct ControllerPins {
    int hi, lo, inhibitUp, inhibitDown;
    bool derivative;
};
constexpr ControllerPins kPiPins{8, 9, 10, 11, false};
constexpr ControllerPins kPidPins{10, 11, 12, 13, true};

inline void runController(Block &b, const ControllerPins &pin)
{
    const bool pid = pin.derivative;
    const double e = b.In(1), track = b.In(2), mode = b.In(3), bias = b.In(4);
    const double gain = b.In(5), weight = b.In(6), ti = b.In(7);
    const double hi = b.In(pin.hi), lo = b.In(pin.lo);
    const double dt = b.dt();

    b.paramError(ti < 0 || (pid && b.In(9) < 0) || hi < lo);

    const double y0 = b.Out(1);
    double y = y0;
    b.State(1) = y;
    double v = y - bias;
    double i = b.State(2);
    const double dOld = pid ? b.State(3) : 0.0;
    double d = dOld;
    double f = pid ? b.State(4) : 0.0;

    const double kf = e * gain;
    const double p = weight * kf;
    // Without the derivative term "− D" and "+ D" fall away; they are not replaced by ± 0,
    // which would turn a negative zero positive.
    auto lessD = [pid](double x, double dd) { return pid ? x - dd : x; };

    if (isOff(mode)) {
        v = track - bias;
        i = lessD(v - p, dOld);
        if (pid)
            d = 0.0;
    }
    if (isOn(mode)) {
        if (ti > 0) {
            i = i + dt * kf / (ti * 1000);
            const double iHi = lessD((hi - bias) - p, dOld);
            const double iLo = lessD((lo - bias) - p, dOld);
            if (i >= iHi)
                i = iHi;
            if (i <= iLo)
                i = iLo;
        } else {
            i = 0.0;
        }
        if (pid) {
            const double tf = b.In(9);
            if (tf > 0) {
                const double a = std::exp(0 - dt / (tf * 1000));
                const double fNew = f * a + (1 - a) * kf;
                d = (kf - f) * a * b.In(8);
                f = fNew;
            } else {
                d = 0.0;
                f = kf;
            }
        }
        v = pid ? (i + p) + d : i + p;
    }
    y = bias + v;
    if (isOn(b.In(pin.inhibitUp)) && y > y0) {
        y = y0;
        i = lessD((y - bias) - p, d);
    }
    if (isOn(b.In(pin.inhibitDown)) && y < y0) {
        y = y0;
        i = lessD((y - bias) - p, d);
    }
    if (y > hi)
        y = hi;
    if (y < lo)
        y = lo;
    // Bumpless return from forcing: the integral continues from the forced output.
    if (b.output1Forced())
        i = lessD((b.forceValue1() - bias) - p, d);

    b.Out(1) = y;
    b.State(1) = y;
    b.Out(2) = p;
    b.Out(3) = i;
    b.State(2) = i;
    if (pid) {
        b.Out(4) = d;
        b.State(3) = d;
        b.State(4) = f;
    }
}

} // namespace blk
