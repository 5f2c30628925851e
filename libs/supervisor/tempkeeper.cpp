/*
 * Keeps a running node's files in the temp folder from looking stale, and warns when one has been
 * removed or replaced. The constructor notes the device and inode of each file that exists at that
 * moment, so the segments, lock and record must be in place before it runs. It looks once straight
 * away and then at each tick of a timer, which needs a running event loop. A look gives old files
 * the present time, marks lost ones for good, and logs one line for each kind of file and way of
 * loss.
 */
#include "tempkeeper.h"

#include "noderecord.h"
#include "pelmora.h"
#include "systemtables.h"

#include <QFile>
#include <QSharedMemory>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// O_NONBLOCK keeps the open from hanging on a FIFO put in a file's place, and O_NOCTTY keeps a
// terminal there from becoming the controlling one.
constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// An inode number is unique only within its device, so both must match.
bool same(const struct stat &st, dev_t dev, ino_t ino)
{
    return S_ISREG(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

// One old time of the three is enough to make a file count as old; touch() renews them all, the
// change time as a side effect of setting the other two.
time_t oldest(const struct stat &st) { return std::min({st.st_atim.tv_sec, st.st_mtim.tv_sec, st.st_ctim.tv_sec}); }

// Through a descriptor of the very file: a link put in its place is not followed, and nothing is
// made where it has gone. One that a tight umask left unreadable is opened for writing, which
// changes nothing in it either; one it left neither (a key file under umask 0677) only by its
// place, through which its owner may still give it the time of now.
void touch(const QByteArray &path, dev_t dev, ino_t ino)
{
    int fd = ::open(path.constData(), O_RDONLY | kOpen);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.constData(), O_WRONLY | kOpen);
    const bool placeOnly = fd < 0 && errno == EACCES;
    // An O_PATH descriptor needs no permission on the file itself, but futimens() refuses it,
    // hence the way through /proc/self/fd below.
    if (placeOnly)
        fd = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // The file may have been swapped since look() checked its path, so the opened one is compared
    // again.
    struct stat st {};
    // Access and content times, and so the inode's.
    if (::fstat(fd, &st) == 0 && same(st, dev, ino)) {
        if (placeOnly)
            ::utimensat(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(fd)).constData(), nullptr, 0);
        else
            ::futimens(fd, nullptr);
    }
    ::close(fd);
}

} // namespace

TempKeeper::TempKeeper(unsigned node, const Pelmora &view) : node_(node), folder_(nodecheck::tempFolder())
{
    // A lock key name that lockKeyFile() does not recognise comes back empty, and keep() drops it.
    const auto keepKeys = [this](const TShMPointer &d, unsigned s) {
        if (!d.pShareMemory)
            return;
        const QString file = d.pShareMemory->nativeKey();
        keep(QFile::encodeName(file), What::SegmentKey, s);
        keep(QFile::encodeName(nodecheck::lockKeyFile(file)), What::LockKey, s);
    };
    for (unsigned a = 0; a < view.areaCount; ++a)
        keepKeys(view.dataAreas[a], a);
    // Mirrors are numbered after the areas, as segmentNames() expects: with 47 areas, mirror 1 is
    // segment 48. Adding them in rising order lets that function join neighbours into runs.
    for (unsigned k = 0; k < view.phyCount; ++k)
        keepKeys(view.phyAreas[k], station::kAreaCount + k);
    keep(QFile::encodeName(folder_ + QStringLiteral("/SMNode%1.lock").arg(node)), What::Lock, 0);
    keep(nodecheck::NodeRecord(node).path(), What::Record, 0);
    // Files taken on from a run that was killed may be old already.
    look();
    timer_.setInterval(kLookMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start();
}

void TempKeeper::keep(const QByteArray &path, What what, unsigned s)
{
    // One that is not there now (a read-only folder keeps no record) is none of the node's.
    struct stat st {};
    // lstat() does not follow a link, so a link at the path is not taken for the node's file.
    if (!path.isEmpty() && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
        files_.push_back(File{path, what, s, st.st_dev, st.st_ino, Gone::No});
}

void TempKeeper::look()
{
    const time_t now = ::time(nullptr);
    // The pointers lead into files_, which must not grow while they are in use.
    std::map<std::pair<What, Gone>, std::vector<const File *>> gone;
    for (File &f : files_) {
        // A loss is told once: a file marked gone is neither touched nor reported again, even if
        // something reappears at its path.
        if (f.gone != Gone::No)
            continue;
        struct stat st {};
        if (::lstat(f.path.constData(), &st) != 0) {
            // Other errors, such as a folder that may not be searched, do not prove a loss; the
            // file stays watched and is tried again at the next look.
            if (errno != ENOENT && errno != ENOTDIR)
                continue; // nothing to tell by now
            f.gone = Gone::Removed;
        } else if (!same(st, f.dev, f.ino)) {
            f.gone = Gone::Replaced;
        } else {
            if (now - oldest(st) >= kOldSeconds)
                touch(f.path, f.dev, f.ino);
            continue;
        }
        gone[{f.what, f.gone}].push_back(&f);
    }
    for (const auto &[kind, files] : gone)
        qWarning().noquote() << goneLine(kind.first, kind.second, files);
}

// files must not be empty; look() makes a group only by adding a file to it.
QString TempKeeper::goneLine(What what, Gone how, const std::vector<const File *> &files) const
{
    const bool one = files.size() == 1;
    const QString path = QFile::decodeName(files.front()->path);
    const QString went = how == Gone::Removed ? QStringLiteral("removed from") : QStringLiteral("replaced in");
    // A single file's message already gives its full path, so only the plural names the folder.
    const QString was = one ? QStringLiteral("was %1 the temp folder").arg(went)
                            : QStringLiteral("were %1 the temp folder %2").arg(went, folder_);
    const QString anew = one ? QStringLiteral("restart the node to make it anew")
                             : QStringLiteral("restart the node to make them anew");
    // The node number is filled in first and the texts together in one call, so that a percent
    // sign and digit in a path is not taken for a placeholder.
    if (what == What::Lock)
        return QStringLiteral("node %1: its lock file %2 %3; a controller of another program directory with this "
                              "temp folder is kept off the node by its segments in use alone; %4")
            .arg(node_)
            .arg(path, was, anew);
    if (what == What::Record)
        return QStringLiteral("node %1: its record %2 %3; should the node end without a stop, its next start leaves "
                              "what this run made under keys of its own; %4")
            .arg(node_)
            .arg(path, was, anew);
    std::vector<unsigned> segments;
    for (const File *f : files)
        segments.push_back(f->s);
    // Segments 3, 4 and 47 give "areas 3 to 4 and mirror PhyDi".
    const QString names = nodecheck::segmentNames(segments);
    const QString keyFiles = one ? QStringLiteral("the key file %1").arg(path) : QStringLiteral("the key files");
    const QString it = !one ? QStringLiteral("them")
                       : segments.front() < station::kAreaCount ? QStringLiteral("the area")
                                                                : QStringLiteral("the mirror");
    if (what == What::SegmentKey)
        return QStringLiteral("node %1: %2 of %3 %4; agents started from now on cannot find %5; %6")
            .arg(node_)
            .arg(keyFiles, names, was, it, anew);
    return QStringLiteral("node %1: %2 of the semaphore %3 %4; agents started from now on lock %5 apart from the "
                          "node, and may read %6 half written; %7")
        .arg(node_)
        .arg(keyFiles, (one ? QStringLiteral("set that locks ") : QStringLiteral("sets that lock ")) + names, was, it,
             one ? QStringLiteral("it") : QStringLiteral("them"), anew);
}
