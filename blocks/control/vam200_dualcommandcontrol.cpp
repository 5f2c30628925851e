#include "devicecontrol.h"

namespace {
// One run command, held while its command input, permit and place hold. It starts only while the
// other side's feedback is absent and the other side's command is off: the two never run together.
void holdCommand(double &command, bool wanted, double otherFeedback, double otherCommand)
{
    if (wanted) {
        if (blk::isOff(otherFeedback) && !blk::isOn(otherCommand))
            command = 1.0;
    } else {
        command = 0.0;
    }
}
} // namespace

// A device with two mutually exclusive run commands A and B (two directions or two speeds).
VAM_BLOCK(DualCommandControl)
{
    using blk::isOn;
    using blk::isOff;
    double &commandA = b.Out(2);
    double &commandB = b.Out(3);
    double &place = b.Out(4);
    double &failedA = b.Out(5);
    double &strayA = b.Out(6);
    double &failedB = b.Out(7);
    double &strayB = b.Out(8);
    const double seconds = b.In(14);
    const double feedbackA = b.In(10);
    const double feedbackB = b.In(11);
    const unsigned dt = b.dt();

    b.paramError(seconds < 0);
    device::selectPlace(place, b.In(7), b.In(8));

    if (isOff(b.In(12)) && isOff(b.In(13))) {
        if (isOn(place)) {
            holdCommand(commandA, isOn(b.In(5)) && isOn(b.In(1)), feedbackB, commandB);
            holdCommand(commandB, isOn(b.In(6)) && isOn(b.In(2)), feedbackA, commandA);
        }
        if (isOff(place)) {
            holdCommand(commandA, isOn(b.In(5)) && isOn(b.In(3)), feedbackB, commandB);
            holdCommand(commandB, isOn(b.In(6)) && isOn(b.In(4)), feedbackA, commandA);
        }
        if (isOn(commandA) && isOff(feedbackA) && device::supervise(b.State(1), dt, seconds)) {
            failedA = 1.0;
            commandA = 0.0;
        }
        if (isOn(commandA) && isOn(feedbackA))
            b.State(1) = 0.0;
        if (isOff(commandA) && isOn(feedbackA) && device::supervise(b.State(2), dt, seconds))
            strayA = 1.0;
        if (isOff(commandA) && isOff(feedbackA))
            b.State(2) = 0.0;
        if (isOn(commandB) && isOff(feedbackB) && device::supervise(b.State(3), dt, seconds)) {
            failedB = 1.0;
            commandB = 0.0;
        }
        if (isOn(commandB) && isOn(feedbackB))
            b.State(3) = 0.0;
        if (isOff(commandB) && isOn(feedbackB) && device::supervise(b.State(4), dt, seconds))
            strayB = 1.0;
        if (isOff(commandB) && isOff(feedbackB))
            b.State(4) = 0.0;
    }

    if (isOn(b.In(9))) {
        failedA = strayA = failedB = strayB = 0.0;
        for (int s = 1; s <= 4; ++s)
            b.State(s) = 0.0;
    }

    if (isOn(b.In(12)) || isOn(b.In(13)))
        commandA = commandB = 0.0;

    // Bits 5 and 6 carry no condition and keep what the word held.
    device::StatusWord(b.Out(1))
        .bit(0, isOn(b.In(15)))
        .bit(1, isOn(b.In(13)))
        .bit(2, isOn(commandA))
        .bit(3, isOff(commandB))
        .bit(4, isOn(place))
        .bit(7, isOn(b.In(5)))
        .bit(8, isOn(b.In(6)))
        .bit(9, isOn(b.In(12)))
        .bit(10, isOn(feedbackA))
        .bit(11, isOn(feedbackB))
        .bit(12, isOn(failedA))
        .bit(13, isOn(strayA))
        .bit(14, isOn(failedB))
        .bit(15, isOn(strayB));
}
