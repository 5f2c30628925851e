// What keeps a node from running whole, said in terms its user can act on: the folder, the kernel
// setting or the leftover segment to change, and how.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>

class Pelmora;

namespace nodecheck {

// The node's locks: one beside its saved files (VamData/<n>#Node.lock), which holds wherever and by
// whomever those files are reached, and one beside the segments' key files in the temp folder
// (SMNode<n>.lock), for program directories that share that folder. A controller holds both for
// as long as it runs the node; the system lets them go however the process ends. The files are
// never written, only made (0600) and, at a clean stop, removed.
class NodeLock {
public:
    NodeLock() = default;
    ~NodeLock();
    NodeLock(const NodeLock &) = delete;
    NodeLock &operator=(const NodeLock &) = delete;

    // Empty when the node may run; otherwise why not. Without VamData/ nothing of the node is
    // saved, and there is nothing there to lock. A lock beside the files that cannot be made for
    // want of room or of a writable folder is left for holdFiles: the node runs, and filesNotTaken
    // says so.
    QString take(unsigned node, const QString &programDir);
    // Why the node runs without the lock beside its files; empty when it holds it, or has no
    // VamData/.
    QString filesNotTaken() const { return filesNotTaken_; }
    // Asked before anything is written into the node's folder: takes the lock beside it if the
    // node does not hold it yet. Empty when held; otherwise why nothing may be saved there.
    QString holdFiles();
    void release();

    struct Held {
        int fd = -1;
        QByteArray path;
    };

private:
    QString nodeFolder() const;
    int takeFilesLock(QString *why, int *notMade);
    // Says so when users other than this one may hold the lock: a filesystem that sets owners or
    // modes lets them open the file.
    void warnOfHolders(const Held &held) const;

    Held files_, temp_;
    unsigned node_ = 0;
    QString programDir_;
    QString filesNotTaken_;
    // The node's saved files as they were when it started without its lock.
    std::map<QByteArray, QByteArray> filesSeen_;
    QString filesChanged_;
};

// Segments of the node that a live process made, or that a running controller holds (every area
// attached), one line per maker; else those, and the semaphore sets that lock them (foreignLocks),
// that another user made or owns, one line per owner; empty when what there is may be taken on.
QStringList segmentsInUse(unsigned node);

// The semaphore sets that lock the node's segments and that another user made or owns, one line per
// owner: whoever holds such a set can stop the node's every access to its areas, its stop included.
QStringList foreignLocks(unsigned node);

// Why an attaching user could not reach every segment that the creator view tried to make: one line
// per cause; empty when each one was made, or found left by an earlier run at its full size.
QStringList segmentFaults(const Pelmora &creator);

// Why the system may have refused a thread, for the one named by whose.
QString threadFault(const char *whose);

} // namespace nodecheck
