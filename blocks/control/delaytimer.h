// What the delay and pulse timers share. Elapsed time is kept in milliseconds in a state, so
// between calls it has float32 precision; presets are taken in seconds or minutes.
#pragma once

#include "block.h"

namespace delaytimer {

constexpr double kSeconds = 1000.0;
constexpr double kMinutes = 60000.0;

// Flags a preset In2 outside 0..9999999. False when the block must do nothing more (negative);
// a preset that is too large is still timed.
inline bool presetUsable(blk::Block &b)
{
    const double preset = b.In(2);
    b.paramError(preset < 0 || preset > 9999999);
    return !(preset < 0);
}

// While output 2 (and nothing else) is forced, the timer takes the forced remaining time.
inline void adoptForcedRemaining(blk::Block &b, double &elapsed, double scale)
{
    if (b.output2Forced())
        elapsed = (b.In(2) - b.forceValue2()) * scale;
}

inline void advance(blk::Block &b, double &elapsed, double scale)
{
    elapsed = elapsed + b.dt();
    adoptForcedRemaining(b, elapsed, scale);
}

// Out1 is `timing` until the elapsed time reaches the preset In2, then the opposite, with the
// elapsed time parked at the preset. Out2 counts the rest down in the preset's unit. True once
// the time has run out.
inline bool runOut(blk::Block &b, double &elapsed, double scale, bool timing)
{
    const double preset = b.In(2) * scale;
    if (elapsed >= preset) {
        b.Out(1) = blk::truth(!timing);
        elapsed = preset;
        b.Out(2) = 0.0;
        return true;
    }
    b.Out(1) = blk::truth(timing);
    b.Out(2) = (preset - elapsed) / scale;
    return false;
}

// Not timing: Out1 shows `out1`, Out2 the whole preset, and the next run starts from zero.
inline void rest(blk::Block &b, double &elapsed, bool out1)
{
    b.Out(1) = blk::truth(out1);
    b.Out(2) = b.In(2);
    elapsed = 0.0;
}

// On-delay: Out1 follows In1 == 1 once it has lasted the preset.
inline void onDelay(blk::Block &b, double scale)
{
    if (!presetUsable(b))
        return;
    double &elapsed = b.State(1);
    if (b.In(1) == 1.0) {
        advance(b, elapsed, scale);
        runOut(b, elapsed, scale, false);
    } else {
        rest(b, elapsed, false);
    }
}

} // namespace delaytimer
