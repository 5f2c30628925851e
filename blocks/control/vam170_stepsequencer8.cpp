#include "block.h"

namespace {
constexpr double kDone = 9;

// Bit k-1 of the transition word, taken from the integer part of word / 2^(k-1); a negative word
// gives no bit.
bool wordBit(double word, int k)
{
    return blk::toInt(word / std::ldexp(1.0, k - 1)) % 2 == 1;
}
} // namespace

// Up to eight steps, started by a falling edge of In1; a step ends on its condition, its step time
// or its bit of the transition word, and a step that outlasts its time-out stops the sequence.
VAM_BLOCK(StepSequencer8)
{
    using blk::isOn;
    using blk::isOff;
    double &step = b.State(1);
    double &timeUp = b.State(2);   // step whose step time has run out
    double &acting = b.State(3);   // step whose actions run in this call
    double &timedOut = b.State(4); // step whose time-out has fired
    double &edge = b.State(6);
    double &lastStart = b.State(7);
    double &elapsed = b.State(8); // ms in the current step
    double &remaining = b.Out(3);
    double &alarm = b.Out(5);
    auto stepOut = [&](int k) -> double & { return b.Out(6 + k); };
    const double paused = b.In(14);

    bool bad = false;
    for (int k = 16; k <= 31; ++k)
        bad = bad || b.In(k) < 0;
    b.paramError(bad);

    edge = (isOff(b.In(1)) && isOn(lastStart)) ? 1.0 : 0.0;
    lastStart = b.In(1);

    if (isOn(edge) || isOn(b.In(2)) || isOn(alarm)) {
        b.Out(1) = remaining = b.Out(6) = 0.0;
        for (int k = 1; k <= 8; ++k)
            stepOut(k) = 0.0;
        step = timeUp = elapsed = 0.0;
    }

    if (isOff(b.In(3)) && isOff(paused)) {
        if (isOn(edge)) {
            step = 1.0;
            elapsed = 0.0;
        }
        for (int k = 1; k <= 8; ++k) {
            if (step == k && (isOn(b.In(4 + k)) || timeUp == k || wordBit(b.In(13), k))) {
                step = k + 1;
                elapsed = 0.0;
            }
        }
    }

    if (isOn(b.In(3)))
        step = b.In(4);

    if (step <= b.In(15))
        b.Out(1) = step;
    else
        step = kDone;

    acting = step;

    for (int k = 1; k <= 8; ++k) {
        if (acting != k)
            continue;
        for (int i = 1; i <= 8; ++i)
            stepOut(i) = blk::truth(i == k);
        if (isOff(paused)) {
            elapsed = elapsed + b.dt();
            remaining = (b.In(15 + k) * 1000 - elapsed) / 1000;
        }
        if (remaining <= 0) {
            timeUp = k;
            elapsed = 0.0;
        }
        if (elapsed > b.In(23 + k) * 1000)
            timedOut = k;
    }

    if (acting == kDone) {
        b.Out(1) = 0.0;
        b.Out(6) = 1.0;
        b.Out(4) = 0.0;
        for (int k = 1; k <= 8; ++k)
            stepOut(k) = 0.0;
        timeUp = 0.0;
    }

    if (timedOut >= 1 && timedOut <= 8)
        alarm = 1.0;

    if (isOn(b.In(32))) {
        alarm = 0.0;
        timedOut = 0.0;
        b.Out(4) = 0.0;
    }

    b.Out(4) = blk::truth(acting >= 1 && acting <= 8);
    b.Out(2) = elapsed / 1000;
}
