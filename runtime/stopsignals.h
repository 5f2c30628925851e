// SIGTERM and SIGINT end the event loop, so that main returns through the supervisor's orderly stop
// instead of dying with the node's last cycle unsaved.
#pragma once

#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

private:
    void received();

    QSocketNotifier *notifier_ = nullptr;
};
