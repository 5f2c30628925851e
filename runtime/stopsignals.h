// SIGTERM, SIGINT and SIGHUP (a terminal or remote shell gone) end the event loop, so that main
// returns through the supervisor's orderly stop instead of dying with the node's last cycle unsaved.
// SIGINT and SIGHUP that the process inherited ignored stay ignored.
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Takes over the stop signals and unblocks them; made before any thread exists.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Threads started while one of these lives are born with the stop signals blocked: a stop
    // signal then always lands on the main thread, which refuses writes before it reads another
    // datagram.
    class BlockedInNewThreads {
    public:
        BlockedInNewThreads();
        ~BlockedInNewThreads();
        BlockedInNewThreads(const BlockedInNewThreads &) = delete;
        BlockedInNewThreads &operator=(const BlockedInNewThreads &) = delete;

    private:
        sigset_t saved_;
    };

private:
    void received();

    QSocketNotifier *notifier_ = nullptr;
};
