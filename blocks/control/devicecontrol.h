// Shared rules of the device control blocks (two-position devices and dual commands).
#pragma once

#include "block.h"

namespace device {

// The operating place latch: a remote request sets it, a local request clears it, and local is
// looked at second so that it wins.
inline void selectPlace(double &place, double remoteRequest, double localRequest)
{
    if (blk::isOn(remoteRequest))
        place = 1.0;
    if (blk::isOn(localRequest))
        place = 0.0;
}

// Supervision timer: adds dt and reports when the supervision time (s) has run out. A timer that
// fires starts again from zero.
inline bool supervise(double &timer, unsigned dt, double seconds)
{
    timer = timer + dt;
    if (timer >= seconds * 1000) {
        timer = 0.0;
        return true;
    }
    return false;
}

// The status word, rebuilt bit by bit from the integer part of its previous value. A cleared bit
// is masked to 16 bits, which drops anything above bit 15; a bit that is never written keeps its
// previous value.
class StatusWord {
public:
    explicit StatusWord(double &word) : word_(word) {}
    StatusWord &bit(unsigned n, bool on)
    {
        auto w = static_cast<std::uint32_t>(blk::toInt(word_));
        w = on ? (w | (1u << n)) : (w & (0xffffu & ~(1u << n)));
        word_ = static_cast<double>(static_cast<std::int32_t>(w));
        return *this;
    }

private:
    double &word_;
};

} // namespace device
