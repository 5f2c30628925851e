// What the node made of the system's IPC objects, kept beside its lock in the temp folder
// (SMNode<n>.record): after a crash, only what it names is the node's own. A key is no proof: it
// keeps only 16 bits of its key file's inode number, so another's object may sit under it.
#pragma once

#include "areatable.h"

#include <QByteArray>
#include <QString>

#include <sys/ipc.h>
#include <sys/types.h>

namespace nodecheck {

// A segment, or the semaphore set that locks it.
enum class Ipc { Segment = 0, Lock = 1 };

constexpr unsigned kSegments = station::kAreaCount + station::kPhyCount;

struct Made {
    key_t key = -1;
    int id = -1;
};

class NodeRecord {
public:
    explicit NodeRecord(unsigned node);

    // The record as the last run of the node here left it; nothing when there is none, or when it
    // is not a file this user wrote.
    void load();
    // Whether the object of that key and id is what the record names for segment s (area s below
    // 47, mirror s - 47 above).
    bool names(Ipc kind, unsigned s, key_t key, int id) const;
    const Made &entry(Ipc kind, unsigned s) const { return made_[static_cast<int>(kind)][s]; }
    void set(Ipc kind, unsigned s, key_t key, int id) { made_[static_cast<int>(kind)][s] = Made{key, id}; }
    void clear();
    bool empty() const;

    // Writes the record; 0, or the system's reason.
    int save() const;
    void remove() const;
    QByteArray path() const { return path_; }

private:
    QByteArray path_;
    Made made_[2][kSegments];
};

} // namespace nodecheck
