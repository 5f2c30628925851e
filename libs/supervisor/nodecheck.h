// What keeps a node from running whole, said in terms its user can act on: the folder, the kernel
// setting or the leftover segment to change, and how.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <sys/types.h>
#include <vector>

class Pelmora;
struct TShMPointer;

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

class NodeRecord;

// The keys of the node's segments and of the semaphore sets that lock them. A key (ftok) keeps only
// 16 bits of its key file's inode number, so another program's or node's object may sit under a key
// of the node: then the node's key file is replaced by a new one, which has a new key, and agents
// that find the areas by key find them there. What the node made is recorded beside its lock in
// the temp folder (SMNode<n>.record): after a crash only what that names is taken on.
class SegmentKeys {
public:
    SegmentKeys();
    ~SegmentKeys();
    SegmentKeys(const SegmentKeys &) = delete;
    SegmentKeys &operator=(const SegmentKeys &) = delete;

    // Before anything of the node is made: reads the record, and makes its file where there is
    // none. Empty, or why the node cannot keep it.
    QString begin(unsigned node);
    // Creates the prepared descriptors of the view one by one, as CreateSharedMemory does, each under
    // keys that hold nothing or what the record names as the node's own, which is left to be taken
    // on. Empty, or why some could not have such keys, one line per cause.
    QStringList create(Pelmora &view, TShMPointer *first, unsigned count);
    // Whether the descriptor's segment is there: made by the view, or the node's own leftover.
    bool exists(const Pelmora &view, const TShMPointer &d) const;
    // Records what the node runs on; what it made before and its key files no longer give is named
    // no more. A warning when the record cannot be written or other users may write it.
    QString record(const Pelmora &view);
    // Before the creator view goes: the key file of each set of the node's own is put aside under a
    // key search's name, which gives the set's key until the set has gone (the framework removes
    // the file first, and a kill in between would leave the set under a key that no file gives).
    void setLocksAside(const Pelmora &view);
    // Once the creator view has gone: what this run made that nothing holds (semaphore sets that
    // the framework did not take over, key files that key nothing) is removed, and the record keeps
    // only what is left.
    void release();

private:
    // Makes the key file give a key that holds nothing or the node's own object of that kind (0:
    // segment, 1: lock) for segment s; 0, or why not.
    int claim(const QByteArray &file, int kind, unsigned s);
    int acceptable(int kind, unsigned s, key_t key);
    bool own(int kind, unsigned s, key_t key, int id) const;
    bool ownLeftover(const TShMPointer &d, unsigned s) const;
    void remember(const QByteArray &file, int kind);
    void removeSearchLeftovers(const QByteArray &folder);
    // Whether one of the node's key files gives the key now.
    bool givenByAKeyFile(key_t key) const;
    // Renames the key file of segment s's lock, while its set is the node's own, to a new name of a
    // key search's; that name, or empty.
    QByteArray setAside(const TShMPointer &d, unsigned s);
    // Records an object the node made, at once.
    void note(int kind, unsigned s, int id);

    unsigned node_ = 0;
    NodeRecord *record_ = nullptr;
    std::map<int, key_t> madeSets_; // by id
    int unsaved_ = 0; // why the record could not be written as objects were made
    uid_t refusedOwner_ = 0; // of the last key file that this user may not replace
    std::vector<std::pair<QByteArray, int>> madeFiles_; // with the kind of object they key
    std::vector<QByteArray> aside_; // key files of sets, put aside
};

// Segments that the node's record names and that a live process made, or that a running controller
// holds (every area attached), one line per maker; else those, and the semaphore sets that lock them,
// that another user now owns, one line per owner (whoever holds such a set can stop the node's every
// access to its areas, its stop included); empty when what there is may be taken on.
QStringList segmentsInUse(unsigned node);

// Why an attaching user could not reach every segment that the creator view tried to make: one line
// per cause; empty when each one was made, or found left by an earlier run at its full size.
QStringList segmentFaults(const Pelmora &creator);

// Why the system may have refused a thread, for the one named by whose.
QString threadFault(const char *whose);

} // namespace nodecheck
