// A node with its segments, a program directory of its own and a real engine, for tests of the
// engine's cycle, services, queue and mailbox. The engine is driven from the test's thread.
#pragma once

#include "kestrane.h"
#include "pelmora.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

class EngineRig {
public:
    // withSegments: create the node's segments first (the engine attaches to them).
    // plugins: link the test plug-ins (tests/plugins) into the program's VamFunc/.
    explicit EngineRig(unsigned node, bool withSegments = true, bool plugins = false);
    ~EngineRig();

    // Builds the engine now; files placed in programDir() before this are what it loads.
    Kestrane &start();
    Kestrane &engine() { return *engine_; }
    Pelmora &segments() { return *creator_; }
    QString programDir() const { return dir_.path(); }
    QString nodeDir() const;
    void writeFile(const QString &name, const QByteArray &bytes); // below nodeDir()

    // Shared memory as other parties see it.
    QByteArray shared(unsigned area, unsigned offset, unsigned length);
    void setShared(unsigned area, unsigned offset, const QByteArray &bytes);
    void queue(unsigned slot, const QByteArray &datagram); // into the shared MessageQueue
    unsigned char saveRequest(unsigned area);

    // Private copies.
    unsigned char *area(unsigned a) { return engine_->area(a); }

    // One pass of the services with every period 0 (nothing disabled unless Attributes says so).
    void services();

    unsigned node;

private:
    QTemporaryDir dir_;
    std::unique_ptr<Pelmora> creator_;
    std::unique_ptr<Kestrane> engine_;
};
