#include "devicecontrol.h"

namespace {
constexpr double kPulseMs = 3000;

// An open or close pulse with its length timer. A pulse that was off when the commands were taken
// and is on after them has started and counts from zero, so a pulse cut short earlier cannot make
// it shorter; one that runs on keeps counting, so a held command cannot stretch it.
struct Pulse {
    double &out;
    double &timer;
    bool wasOn = false;

    void mark() { wasOn = blk::isOn(out); }
    void settle()
    {
        if (blk::isOn(out) && !wasOn)
            timer = 0.0;
    }
    void run(unsigned dt)
    {
        if (blk::isOn(out)) {
            timer = timer + dt;
            if (timer > kPulseMs) {
                out = 0.0;
                timer = 0.0;
            }
        }
    }
};
} // namespace

// A two-position device driven by open and close pulses of at most 3000 ms. The two pulses never
// run together: an accepted command ends the opposite pulse.
VAM_BLOCK(TwoPositionPulseControl)
{
    using blk::isOn;
    using blk::isOff;
    Pulse open{b.Out(2), b.State(2)};
    Pulse close{b.Out(3), b.State(3)};
    double &place = b.Out(4);
    double &openFailed = b.Out(5);
    double &closeFailed = b.Out(6);
    double &openLost = b.Out(7);
    double &lastCommand = b.State(1); // 2 open, 3 close, 0 none
    double &openTimer = b.State(4);
    double &opening = b.State(5);
    double &closeTimer = b.State(6);
    double &closing = b.State(7);
    double &openConfirmed = b.State(8);
    const double seconds = b.In(14);
    const unsigned dt = b.dt();

    auto commandOpen = [&] {
        lastCommand = 2.0;
        close.out = 0.0;
        if (!isOn(b.In(10)))
            open.out = 1.0;
    };
    auto commandClose = [&] {
        lastCommand = 3.0;
        open.out = 0.0;
        if (!isOn(b.In(11)))
            close.out = 1.0;
    };

    b.paramError(seconds < 0);
    device::selectPlace(place, b.In(9), b.In(8));

    if (isOff(b.In(12)) && isOff(b.In(13)) && isOff(b.In(15))) {
        open.mark();
        close.mark();
        if (isOn(b.In(5)) && isOn(place) && isOn(b.In(1)))
            commandOpen();
        if (isOn(b.In(6)) && isOn(place) && isOn(b.In(2)))
            commandClose();
        if (isOn(b.In(5)) && isOff(place) && isOn(b.In(3)))
            commandOpen();
        if (isOn(b.In(6)) && isOff(place) && isOn(b.In(4)))
            commandClose();
        open.settle();
        close.settle();

        open.run(dt);
        close.run(dt);

        if (isOn(openConfirmed) && isOff(b.In(10)))
            openLost = 1.0;
        if (isOff(b.In(10)) && lastCommand == 2.0) {
            openConfirmed = 0.0;
            opening = 1.0;
            if (device::supervise(openTimer, dt, seconds)) {
                openFailed = 1.0;
                open.out = 0.0;
            }
        }
        if (isOn(b.In(10)) && lastCommand == 2.0) {
            openConfirmed = 1.0;
            openTimer = 0.0;
            opening = 0.0;
        }
        if (isOff(b.In(11)) && lastCommand == 3.0) {
            openConfirmed = 0.0;
            closing = 1.0;
            if (device::supervise(closeTimer, dt, seconds)) {
                closeFailed = 1.0;
                close.out = 0.0;
            }
        }
        if (isOn(b.In(11)) && lastCommand == 3.0) {
            openConfirmed = 0.0;
            closeTimer = 0.0;
            closing = 0.0;
        }
    }

    if (isOn(b.In(7))) {
        openFailed = closeFailed = openLost = 0.0;
        lastCommand = openTimer = opening = closeTimer = closing = openConfirmed = 0.0;
    }

    if (isOn(b.In(12)) || isOn(b.In(15))) {
        open.out = close.out = 0.0;
        lastCommand = openConfirmed = 0.0;
    }

    if (isOn(b.In(13))) {
        close.mark();
        open.out = 0.0;
        close.out = 1.0;
        close.settle();
        lastCommand = 3.0;
        openConfirmed = 0.0;
    }

    device::StatusWord(b.Out(1))
        .bit(0, isOn(b.In(16)))
        .bit(1, isOn(b.In(13)))
        .bit(2, isOn(open.out))
        .bit(3, isOn(close.out))
        .bit(4, isOn(place))
        .bit(5, isOn(b.In(15)))
        .bit(6, isOn(openLost))
        .bit(7, isOn(b.In(5)))
        .bit(8, isOn(b.In(6)))
        .bit(9, isOn(b.In(12)))
        .bit(10, isOn(b.In(10)))
        .bit(11, isOn(b.In(11)))
        .bit(12, isOn(opening))
        .bit(13, isOn(closing))
        .bit(14, isOn(openFailed))
        .bit(15, isOn(closeFailed));
}
