/*
 * Turns open and close requests into a held output and supervises it against the feedbacks In10
 * (open) and In11 (closed). The place chosen first decides which request pair counts: In1 and In2
 * when on, In3 and In4 when off. The accepted request is remembered in State6, which selects the
 * supervision branch on later calls. Reset, forced close and status word follow in that order,
 * each building on the results before it.
 */
#include "devicecontrol.h"

// A two-position device (valve, damper) with one maintained command: Out2 1 opens, 0 closes.
VAM_BLOCK(TwoPositionControl)
{
    using blk::isOn;
    using blk::isOff;
    double &command = b.Out(2);
    double &place = b.Out(3);
    double &openFailed = b.Out(4);
    double &closeFailed = b.Out(5);
    double &openLost = b.Out(6);
    double &openTimer = b.State(1);
    double &opening = b.State(2);
    double &closeTimer = b.State(3);
    double &closing = b.State(4);
    double &openConfirmed = b.State(5);
    // Kept apart from the command because Out2 at 0 cannot tell a close request from no request;
    // at 0 neither supervision branch runs.
    double &lastCommand = b.State(6); // 2 open, 3 close, 0 none
    const double seconds = b.In(14);
    const unsigned dt = b.dt();

    b.paramError(seconds < 0);
    device::selectPlace(place, b.In(9), b.In(8));

    if (isOff(b.In(12)) && isOff(b.In(13)) && isOff(b.In(15))) {
        if (isOn(b.In(5)) && isOn(place) && isOn(b.In(1))) {
            command = 1.0;
            lastCommand = 2.0;
        }
        // Tested after the open request, so close wins when both arrive in one call.
        if (isOn(b.In(6)) && isOn(place) && isOn(b.In(2))) {
            command = 0.0;
            lastCommand = 3.0;
        }
        if (isOn(b.In(5)) && isOff(place) && isOn(b.In(3))) {
            command = 1.0;
            lastCommand = 2.0;
        }
        if (isOn(b.In(6)) && isOff(place) && isOn(b.In(4))) {
            command = 0.0;
            lastCommand = 3.0;
        }
        // Must come before the supervision below, which clears openConfirmed on the same missing
        // feedback and would hide the loss.
        if (isOn(openConfirmed) && isOff(b.In(10)))
            openLost = 1.0;
        if (lastCommand == 2.0 && isOff(b.In(10))) {
            opening = 1.0;
            openConfirmed = 0.0;
            if (device::supervise(openTimer, dt, seconds)) {
                openFailed = 1.0;
                command = 0.0;
            }
        }
        if (lastCommand == 2.0 && isOn(b.In(10))) {
            openTimer = 0.0;
            opening = 0.0;
            openConfirmed = 1.0;
        }
        if (lastCommand == 3.0 && isOff(b.In(11))) {
            openConfirmed = 0.0;
            closing = 1.0;
            if (device::supervise(closeTimer, dt, seconds))
                closeFailed = 1.0;
        }
        if (lastCommand == 3.0 && isOn(b.In(11))) {
            closeTimer = 0.0;
            closing = 0.0;
            openConfirmed = 0.0;
        }
    }

    if (isOn(b.In(7))) {
        openFailed = closeFailed = openLost = 0.0;
        for (int s = 1; s <= 6; ++s)
            b.State(s) = 0.0;
    }

    // Runs after the reset, so a reset during a forced close still leaves 3 here and closing is
    // supervised once the inputs release.
    if (isOn(b.In(12)) || isOn(b.In(13)) || isOn(b.In(15))) {
        command = 0.0;
        lastCommand = 3.0;
        openConfirmed = 0.0;
    }

    device::StatusWord(b.Out(1))
        .bit(0, isOn(b.In(16)))
        .bit(1, isOn(b.In(13)))
        .bit(2, isOn(command))
        .bit(3, isOff(command))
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
