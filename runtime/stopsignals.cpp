#include "stopsignals.h"

#include "wendrix.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The signals this process took over; the others keep what it inherited.
bool gHandled[sizeof kSignals / sizeof kSignals[0]] = {};

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals)
        sigaddset(&set, s);
    return set;
}

// Only async-signal-safe work: a sig_atomic_t store and write(2). The main thread takes it: the
// node's threads are born with these signals blocked.
extern "C" void onStopSignal(int)
{
    const int saved = errno;
    Wendrix::refuseWrites();
    const char byte = 1;
    const ssize_t written = ::write(gPipe[1], &byte, 1);
    static_cast<void>(written); // a full pipe already holds a stop request
    errno = saved;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("stop signals not handled: no pipe");
        return;
    }
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::received);

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // A hangup or interrupt that whoever started it ignores (nohup, a shell's '&') stays
        // ignored, as in any program; SIGTERM always stops it in order.
        struct sigaction inherited {};
        if (kSignals[i] != SIGTERM && ::sigaction(kSignals[i], nullptr, &inherited) == 0 &&
            inherited.sa_handler == SIG_IGN)
            continue;
        gHandled[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
    // A launcher may leave them blocked across exec; blocked, a stop signal would never be taken.
    // Unblocked only now, with the handlers in place, one left pending is taken rather than lost to
    // the default action or to an inherited SIG_IGN. No thread exists yet: threads inherit the mask.
    const sigset_t stops = stopSet();
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

StopSignals::~StopSignals()
{
    if (!notifier_)
        return;
    // Handlers go first, so none can write into a closed (or reused) descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (gHandled[i])
            ::sigaction(kSignals[i], &action, nullptr);
    delete notifier_;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

StopSignals::BlockedInNewThreads::BlockedInNewThreads()
{
    const sigset_t stops = stopSet();
    ::pthread_sigmask(SIG_BLOCK, &stops, &saved_);
}

// A signal that came meanwhile was held for the main thread and is taken now.
StopSignals::BlockedInNewThreads::~BlockedInNewThreads() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void StopSignals::received()
{
    char bytes[16];
    while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
}
