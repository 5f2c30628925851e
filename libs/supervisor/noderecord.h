// What the node made of the system's IPC objects, kept beside its lock in the temp folder
// (SMNode<n>.record): after a crash, only what it names is the node's own. A key is no proof: it
// keeps only 16 bits of its key file's inode number, so another's object may sit under it.
#pragma once

#include "areatable.h"

#include <QByteArray>
#include <QString>

#include <sys/ipc.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace nodecheck {

// A segment, or the semaphore set that locks it.
enum class Ipc { Segment = 0, Lock = 1 };

constexpr unsigned kSegments = station::kAreaCount + station::kPhyCount;

// One object: of segment s (area s below 47, mirror s - 47 above).
struct Made {
    Ipc kind = Ipc::Segment;
    unsigned s = 0;
    key_t key = -1;
    int id = -1;
    long long made = 0; // a segment's making, in seconds since the epoch: ids begin anew with an IPC namespace
};

class NodeRecord {
public:
    explicit NodeRecord(unsigned node);

    // The record as the last run of the node here left it. Nothing when there is none, when it is
    // not a file this user wrote and no other may write, when it was written before the system
    // started or in another IPC namespace (ids and keys begin anew there, and would name others'
    // objects; a namespace's number may come back, so one segment it names must still be there),
    // or when it is another node's (a copy under this node's name).
    void load();
    // Makes the file where there is none, before anything it names is made: it then never needs
    // room that a full folder lacks. Empty, or why the node cannot keep its record.
    QString make() const;

    // Whether the object of that key and id is one the record names for segment s.
    bool names(Ipc kind, unsigned s, key_t key, int id) const;
    // The entry for segment s whose key the node's key file gives now, if any.
    bool current(Ipc kind, unsigned s, Made *found) const;
    void add(const Made &made);
    const std::vector<Made> &entries() const { return made_; }
    void setEntries(const std::vector<Made> &made) { made_ = made; }
    // Writes the record over; 0, or the system's reason. What it keeps stands in the same order,
    // so that a write cut off leaves each entry whole in one place or the other.
    int save() const;
    // Adds one entry at the end of the file; 0, or the system's reason.
    int append(const Made &made) const;
    void remove() const;
    // Who else may write the record as the filesystem shows it, and what follows; empty when none.
    QString openToOthers() const;
    QByteArray path() const { return path_; }

    // The key that the node's key file for segment s gives now; -1 where there is none.
    static key_t keyNow(unsigned node, Ipc kind, unsigned s);
    // Whether the node's record or one of its key files in the temp folder is owner's: what a run
    // of that user left.
    static bool leftBy(unsigned node, uid_t owner);
    // The one step that clears what owner's run of the node left in the temp folder.
    static QString clearedBy(uid_t owner);
    // Whether a file in the temp folder shows as this user's, as the node's held lock file does.
    bool shownAsThisUsers(const struct stat &file) const;
    // Whether the object is there as named, made and owned by this user; with attached, how many
    // attach a segment.
    static bool holds(const Made &made, long long *attached = nullptr);
    // The object of that kind and id as it is now, if this user made and owns it.
    static bool ofSelf(Ipc kind, unsigned s, int id, Made *made);

private:
    unsigned node_;
    QByteArray path_;
    std::vector<Made> made_;
};

} // namespace nodecheck
