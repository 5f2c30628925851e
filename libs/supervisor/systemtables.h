// What the node's checks share: the system's tables under /proc, owner names and the temp folder.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <vector>
#include <sys/ipc.h>

#include <sys/stat.h>
#include <sys/types.h>

#pragma GCC visibility push(hidden)

namespace nodecheck {

using Row = QList<QByteArray>;

// A small file of the system's (/proc), line by line, each line split into its words; nothing when
// it cannot be read.
QList<Row> tableRows(const QString &path);

// The words after the first row that begins with name ("VmSize:" of a status file); empty if none.
Row field(const QList<Row> &rows, const QByteArray &name);

// Whole pages, as the system counts shared memory.
long long pagesOf(long long bytes);

// A segment as the system's table shows it to every user (its own status call needs read access).
struct Segment {
    int id = -1;
    unsigned mode = 0;
    long long size = 0;
    pid_t maker = 0; // 0: a process outside this PID namespace
    long long attached = 0;
    uid_t owner = 0;
    uid_t madeBy = 0;
    long long changed = 0; // made, in seconds since the epoch
};

using SegmentTable = std::map<key_t, Segment>;

// The segments of this IPC namespace by key, read once for each check.
SegmentTable segmentTable();
// Its semaphore sets by key (no size, maker or attachments): a segment's lock is a set of its own.
SegmentTable semaphoreTable();

// The entry of a table (of segments or semaphore sets) whose key the framework made from keyFile.
bool findKey(const SegmentTable &table, const QString &keyFile, Segment *found);

// The key file of the semaphore set that locks the segment of a key file: the framework names it as
// the segment's, with another prefix. Empty for a name it did not make.
QString lockKeyFile(const QString &segmentKeyFile);

// "areas 43 to 46 and mirrors PhyDi and PhyDo": segment s < 47 is area s, 47 + k is mirror k.
QString segmentNames(const std::vector<unsigned> &segments);

QString ownerName(uid_t uid);

// Where the segments' key files and the temp folder's lock live, as the framework resolves it.
QString tempFolder();

// The filesystem of a folder that numbers its files as they are read, which gives a file another
// inode number once its cache drops it, as the mount table names it ("vfat (/dev/sdb1)"); empty
// for one that keeps them.
QString renumbering(const QByteArray &folder);

// How a file made in the folder now shows: 0, or the system's reason when none can be made.
int madeHere(const QByteArray &folder, struct stat *made);

// What a failure to make a file in the temp folder means to whoever has to mend it.
QString folderFault(const QString &folder, int error);

} // namespace nodecheck

#pragma GCC visibility pop
