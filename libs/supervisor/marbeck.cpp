#include "marbeck.h"

#include "kestrane.h"
#include "pelmora.h"
#include "tempkeeper.h"
#include "thornel.h"
#include "wendrix.h"

#include <QCoreApplication>
#include <QThread>
#include <QtDebug>

Marbeck::Marbeck(QObject *parent, const QString &programDir) : QObject(parent), programDir_(programDir)
{
    for (int i = 0; i < kMaxNodes; ++i) {
        creatorViews[i] = nullptr;
        services[i] = nullptr;
        engines[i] = nullptr;
        engineThreads[i] = nullptr;
        workers[i] = nullptr;
        workerThreads[i] = nullptr;
        keepers_[i] = nullptr;
    }
}

Marbeck::~Marbeck()
{
    // Entries are walked rather than nodeList, so a list changed after the start cannot lead
    // past what was built; skipped entries are empty. Every port closes first: nothing is
    // acknowledged after the engines' last take of their queues.
    for (int i = 0; i < kMaxNodes; ++i) {
        delete services[i];
        services[i] = nullptr;
    }
    for (int i = 0; i < kMaxNodes; ++i)
        stopNode(i);
}

bool Marbeck::starWorking()
{
    if (nodeList.isNull())
        return true;
    for (int i = 0; i < nodeList.size(); ++i) {
        const unsigned int node = static_cast<unsigned char>(nodeList.at(i));
        if (i >= kMaxNodes) {
            qWarning("node %u skipped: the supervisor serves at most %d nodes", node, kMaxNodes);
            continue;
        }
        // A second engine and worker on the same segments and files would fight over them.
        if (nodeList.left(i).contains(static_cast<char>(node))) {
            qWarning("node %u skipped: it stands in the node list already", node);
            continue;
        }
        if (!buildNode(i, node))
            return false;
    }
    emit startthread();
    return true;
}

namespace {
void refuse(unsigned int node, const QString &why)
{
    qCritical().noquote() << QStringLiteral("node %1 not run: %2").arg(node).arg(why);
}
} // namespace

bool Marbeck::createSegments(int i, unsigned int node)
{
    // Before anything is created: creating a segment resets the semaphore of its key.
    const QStringList inUse = nodecheck::segmentsInUse(node);
    for (const QString &why : inUse)
        refuse(node, why);
    if (!inUse.isEmpty())
        return false;
    Pelmora &view = *(creatorViews[i] = new Pelmora(node));
    nodecheck::SegmentKeys &keys = keys_[i];
    if (const QString unkept = keys.begin(node); !unkept.isEmpty()) {
        refuse(node, unkept);
        return false;
    }
    // As CreatAllSharedMemory, each segment under a key of the node's own. Areas that a controller
    // killed outright left behind are taken on; the mirrors follow only areas that all exist.
    view.InitStructTVAMSharedMemory();
    QStringList faults = keys.create(view, view.dataAreas, view.areaCount);
    bool areasExist = true;
    for (unsigned a = 0; a < view.areaCount; ++a)
        areasExist = areasExist && keys.exists(view, view.dataAreas[a]);
    if (faults.isEmpty() && areasExist) {
        view.InitStructPHYSharedMemory();
        faults = keys.create(view, view.phyAreas, view.phyCount);
    }
    if (faults.isEmpty())
        faults = nodecheck::segmentFaults(view);
    for (const QString &why : faults)
        refuse(node, why);
    if (!faults.isEmpty())
        return false;
    const QString unrecorded = keys.record(view);
    if (!unrecorded.isEmpty())
        qWarning().noquote() << unrecorded;
    return true;
}

bool Marbeck::started(QThread *thread, unsigned int node, const char *whose)
{
    thread->start();
    if (thread->isRunning())
        return true;
    refuse(node, nodecheck::threadFault(whose));
    return false;
}

bool Marbeck::buildNode(int i, unsigned int node)
{
    // Before anything of the node is made or attached: a second engine on the same segments and
    // files would corrupt both.
    const QString lockRefused =
        locks_[i].take(node, programDir_.isEmpty() ? QCoreApplication::applicationDirPath() : programDir_);
    if (!lockRefused.isEmpty()) {
        refuse(node, lockRefused);
        return false;
    }
    if (!locks_[i].filesNotTaken().isEmpty())
        qWarning().noquote() << QStringLiteral("node %1 %2").arg(node).arg(locks_[i].filesNotTaken());
    if (!createSegments(i, node))
        return false;

    services[i] = new Wendrix(node, nullptr);
    services[i]->openListeningPort();

    engines[i] = new Kestrane(node, nullptr, programDir_);
    engines[i]->running = 1;
    engineThreads[i] = new QThread(this);
    engines[i]->moveToThread(engineThreads[i]);
    connect(this, &Marbeck::startthread, engines[i], &Kestrane::Kernel);
    if (!started(engineThreads[i], node, "engine"))
        return false;

    // Nothing is saved into the node's folder before the node holds the lock beside it.
    nodecheck::NodeLock *lock = &locks_[i];
    workers[i] = new Thornel(node, nullptr, programDir_, [lock] { return lock->holdFiles(); });
    workers[i]->running = true;
    workerThreads[i] = new QThread(this);
    workers[i]->moveToThread(workerThreads[i]);
    connect(this, &Marbeck::startthread, workers[i], &Thornel::Kernel);
    if (!started(workerThreads[i], node, "persistence worker"))
        return false;
    // Looks in the main thread's event loop, so never while the files are taken down.
    keepers_[i] = new TempKeeper(node, *creatorViews[i]);
    return true;
}

void Marbeck::stopNode(int i)
{
    // First: the node's files go below, and are not to be named as gone.
    delete keepers_[i];
    keepers_[i] = nullptr;
    if (engines[i]) {
        engines[i]->running = 0;
        engineThreads[i]->quit();
        engineThreads[i]->wait();
        delete engines[i];
        engines[i] = nullptr;
    }
    // The engine has ended: the worker's last pass then saves what the engine's last cycle requested.
    if (workers[i]) {
        workers[i]->stop();
        workerThreads[i]->quit();
        workerThreads[i]->wait();
        delete workers[i];
        workers[i] = nullptr;
    }
    delete services[i];
    services[i] = nullptr;
    // Last, so the segments live until every other user of the node has detached; then the node
    // is free for another controller.
    if (creatorViews[i])
        keys_[i].setLocksAside(*creatorViews[i]);
    delete creatorViews[i];
    creatorViews[i] = nullptr;
    keys_[i].release();
    locks_[i].release();
}
