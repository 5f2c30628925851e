// The node supervisor: builds every node of the node list (segments, network data service, engine
// and persistence worker with a thread each), starts all of them with one signal and stops them in
// order when it is destroyed.
#pragma once

#include "nodecheck.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class Kestrane;
class Pelmora;
class QThread;
class TempKeeper;
class Thornel;
class Wendrix;

class Marbeck : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxNodes = 40;

    // programDir: where VamData/ and VamFunc/ live; empty means the application directory.
    explicit Marbeck(QObject *parent = nullptr, const QString &programDir = QString());
    ~Marbeck() override;

    // Builds every node of nodeList in list order, then emits startthread once. A node that cannot
    // run whole (another controller runs it, or an area or thread is refused) is not run: then it
    // says why, builds no further node, emits nothing and returns false; the destructor takes down
    // what was built.
    bool starWorking();

    // One byte per node; entry i of the arrays below belongs to byte i.
    QByteArray nodeList;
    Pelmora *creatorViews[kMaxNodes];
    Wendrix *services[kMaxNodes];
    Kestrane *engines[kMaxNodes];
    QThread *engineThreads[kMaxNodes];
    Thornel *workers[kMaxNodes];
    QThread *workerThreads[kMaxNodes];

signals:
    void startthread();

private:
    bool buildNode(int i, unsigned int node);
    bool createSegments(int i, unsigned int node);
    bool started(QThread *thread, unsigned int node, const char *whose);
    void stopNode(int i);

    QString programDir_;
    nodecheck::NodeLock locks_[kMaxNodes];
    nodecheck::SegmentKeys keys_[kMaxNodes];
    TempKeeper *keepers_[kMaxNodes];
};
