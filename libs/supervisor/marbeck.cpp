#include "marbeck.h"

#include "kestrane.h"
#include "pelmora.h"
#include "thornel.h"
#include "wendrix.h"

#include <QThread>

Marbeck::Marbeck(QObject *parent, const QString &programDir) : QObject(parent), programDir_(programDir)
{
    for (int i = 0; i < kMaxNodes; ++i) {
        creatorViews[i] = nullptr;
        services[i] = nullptr;
        engines[i] = nullptr;
        engineThreads[i] = nullptr;
        workers[i] = nullptr;
        workerThreads[i] = nullptr;
    }
}

Marbeck::~Marbeck()
{
    // Entries are walked rather than nodeList, so a list changed after the start cannot lead
    // past what was built; skipped entries are empty.
    for (int i = 0; i < kMaxNodes; ++i)
        stopNode(i);
}

void Marbeck::starWorking()
{
    if (nodeList.isNull())
        return;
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
        buildNode(i, node);
    }
    emit startthread();
}

void Marbeck::buildNode(int i, unsigned int node)
{
    creatorViews[i] = new Pelmora(node);
    creatorViews[i]->CreatAllSharedMemory();

    services[i] = new Wendrix(node, nullptr);
    services[i]->openListeningPort();

    engines[i] = new Kestrane(node, nullptr, programDir_);
    engines[i]->running = 1;
    engineThreads[i] = new QThread(this);
    engines[i]->moveToThread(engineThreads[i]);
    connect(this, &Marbeck::startthread, engines[i], &Kestrane::Kernel);
    engineThreads[i]->start();

    workers[i] = new Thornel(node, nullptr, programDir_);
    workers[i]->running = true;
    workerThreads[i] = new QThread(this);
    workers[i]->moveToThread(workerThreads[i]);
    connect(this, &Marbeck::startthread, workers[i], &Thornel::Kernel);
    workerThreads[i]->start();
}

void Marbeck::stopNode(int i)
{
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
    // Last, so the segments live until every other user of the node has detached.
    delete creatorViews[i];
    creatorViews[i] = nullptr;
}
