#include "nodecheck.h"

#include "pelmora.h"

#include <QDir>
#include <QFile>
#include <QSharedMemory>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nodecheck {

namespace {

QString tempFolder() { return QDir::tempPath(); }

// What a failure to make a file in the temp folder means to whoever has to mend it.
QString folderFault(const QString &folder, int error)
{
    const QString why = qt_error_string(error);
    switch (error) {
    case EROFS:
        return QStringLiteral("the temp folder %1 is read-only (%2): the node's lock and its segments' key files "
                              "live there; make it writable, or name a writable folder in TMPDIR")
            .arg(folder, why);
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the temp folder %1 is full (%2): the node's lock and its segments' key files live "
                              "there; free room and inodes in it, or name another folder in TMPDIR")
            .arg(folder, why);
    default:
        return QStringLiteral("the temp folder %1 cannot be written (%2): the node's lock and its segments' key "
                              "files live there; mend it, or name another folder in TMPDIR")
            .arg(folder, why);
    }
}

// 0 when a file can be made in the temp folder, else the system's reason.
int probeTempFolder()
{
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/.SMNodeProbeXXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(name.constData());
    return 0;
}

// -1 when the setting cannot be read.
long long procNumber(const char *path, int field = 0)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> words = f.readAll().simplified().split(' ');
    bool ok = false;
    const long long value = field < words.size() ? words.at(field).toLongLong(&ok) : 0;
    return ok ? value : -1;
}

long long pagesOf(long long bytes)
{
    const long long page = ::sysconf(_SC_PAGESIZE);
    return (bytes + page - 1) / page;
}

struct IpcTable {
    long long count = 0;
    long long pages = 0; // of shared memory, each segment rounded up to whole pages
};

// What the system holds now, from the table of the IPC namespace we are in.
IpcTable ipcTable(const char *path, int sizeColumn)
{
    IpcTable table;
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return table;
    f.readLine(); // the header
    while (!f.atEnd()) {
        const QList<QByteArray> words = f.readLine().simplified().split(' ');
        if (words.size() <= sizeColumn)
            continue;
        ++table.count;
        table.pages += pagesOf(words.at(sizeColumn).toLongLong());
    }
    return table;
}

// The size of the segment that holds the descriptor's key, or -1 with errno set.
long long existingSize(const TShMPointer &d, int *shmId)
{
    const QByteArray keyFile = QFile::encodeName(d.pShareMemory->nativeKey());
    const key_t key = ::ftok(keyFile.constData(), 'Q');
    if (key == -1)
        return -1;
    *shmId = ::shmget(key, 0, 0);
    shmid_ds status{};
    if (*shmId < 0 || ::shmctl(*shmId, IPC_STAT, &status) != 0)
        return -1;
    return static_cast<long long>(status.shm_segsz);
}

const char *const kMirrorNames[station::kPhyCount] = {"PhyDi", "PhyDo", "PhyAi", "PhyAo"};

// Segment s: area s below 47, mirror s - 47 above.
std::uint32_t segmentSize(unsigned s)
{
    return station::kAreaSize[s < station::kAreaCount ? s : station::kPhyIndex[s - station::kAreaCount]];
}

QString joined(const QStringList &parts)
{
    if (parts.size() < 2)
        return parts.join(QString());
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

// "areas 43 to 46 and mirrors PhyDi and PhyDo"; index a < 47 is area a, 47 + k is mirror k.
QString segmentNames(const std::vector<unsigned> &segments)
{
    QStringList runs;
    int areas = 0;
    for (std::size_t i = 0; i < segments.size() && segments[i] < station::kAreaCount;) {
        std::size_t j = i;
        while (j + 1 < segments.size() && segments[j + 1] == segments[j] + 1 && segments[j + 1] < station::kAreaCount)
            ++j;
        runs << (j == i ? QString::number(segments[i])
                        : QStringLiteral("%1 to %2").arg(segments[i]).arg(segments[j]));
        areas += static_cast<int>(j - i + 1);
        i = j + 1;
    }
    QStringList mirrors;
    for (unsigned s : segments)
        if (s >= station::kAreaCount)
            mirrors << QString::fromLatin1(kMirrorNames[s - station::kAreaCount]);
    QStringList parts;
    if (!runs.isEmpty())
        parts << (areas == 1 ? QStringLiteral("area ") : QStringLiteral("areas ")) + joined(runs);
    if (!mirrors.isEmpty())
        parts << (mirrors.size() == 1 ? QStringLiteral("mirror ") : QStringLiteral("mirrors ")) + joined(mirrors);
    return parts.join(QStringLiteral(" and "));
}

enum class Cause { Segments, LargestSize, TempFolder, Locks, Other };

struct Fault {
    Cause cause;
    QString detail; // the system's text (the folder's fault for TempFolder); faults group by it
    std::vector<unsigned> segments;
};

} // namespace

NodeLock::~NodeLock() { release(); }

void NodeLock::release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QString NodeLock::take(unsigned node)
{
    release();
    const QString folder = tempFolder();
    const QString path = folder + QStringLiteral("/SMNode%1.lock").arg(node);
    // Never through a link, nor blocking on a FIFO: the temp folder is open to everyone.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return QStringLiteral("its lock file %1 is a link; remove it").arg(path);
        return folderFault(folder, error);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return QStringLiteral("its lock file %1 is not a regular file; remove it").arg(path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        QString holder;
        char text[32] = {};
        if (error == EWOULDBLOCK && ::pread(fd, text, sizeof text - 1, 0) > 0) {
            bool ok = false;
            const long pid = QByteArray(text).trimmed().toLong(&ok);
            if (ok && pid > 0)
                holder = QStringLiteral(" (process %1)").arg(pid);
        }
        ::close(fd);
        if (error == EWOULDBLOCK)
            return QStringLiteral("another controller runs it%1").arg(holder);
        return QStringLiteral("its lock file %1 cannot be locked (%2)").arg(path, qt_error_string(error));
    }
    // Only told to whoever is refused next: a failed write costs nothing else.
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        const ssize_t written = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
        static_cast<void>(written);
    }
    fd_ = fd;
    return QString();
}

QStringList segmentFaults(const Pelmora &creator)
{
    std::vector<Fault> faults;
    QStringList lines;
    auto add = [&faults](Cause cause, const QString &detail, unsigned segment) {
        for (Fault &f : faults)
            if (f.cause == cause && f.detail == detail) {
                f.segments.push_back(segment);
                return;
            }
        faults.push_back(Fault{cause, detail, {segment}});
    };

    long long nodeSegments = 0; // of this node, existing now
    long long nodeExistingPages = 0;
    const unsigned total = station::kAreaCount + station::kPhyCount;
    long long nodePages = 0;
    for (unsigned s = 0; s < total; ++s) {
        const TShMPointer &d = s < station::kAreaCount ? creator.dataAreas[s] : creator.phyAreas[s - station::kAreaCount];
        const std::uint32_t size = segmentSize(s);
        nodePages += pagesOf(size);
        if (d.pData) {
            ++nodeSegments;
            nodeExistingPages += pagesOf(size);
            continue;
        }
        // Not tried: the mirrors follow only areas that all exist.
        if (!d.pShareMemory)
            continue;
        switch (d.pShareMemory->error()) {
        case QSharedMemory::AlreadyExists: {
            int id = -1;
            const long long found = existingSize(d, &id);
            if (found < 0) {
                add(Cause::Other, d.pShareMemory->errorString(), s);
            } else {
                ++nodeSegments;
                nodeExistingPages += pagesOf(found);
                // A segment of the full size is the one a controller killed outright left: taken on.
                if (found < static_cast<long long>(size))
                    lines << QStringLiteral("the segment %1 left by an earlier run has %2 bytes, %3 expected; "
                                            "remove it with: ipcrm -m %4")
                                 .arg(QString::fromLatin1(d.key))
                                 .arg(found)
                                 .arg(size)
                                 .arg(id);
            }
            break;
        }
        case QSharedMemory::OutOfResources:
            add(Cause::Segments, d.pShareMemory->errorString(), s);
            break;
        case QSharedMemory::InvalidSize:
            add(Cause::LargestSize, d.pShareMemory->errorString(), s);
            break;
        default: {
            const int folderError = probeTempFolder();
            if (folderError != 0)
                add(Cause::TempFolder, folderFault(tempFolder(), folderError), s);
            else
                add(Cause::Locks, d.pShareMemory->errorString(), s);
            break;
        }
        }
    }

    const IpcTable shm = ipcTable("/proc/sysvipc/shm", 3);
    const long long others = shm.count - nodeSegments;
    for (Fault &f : faults) {
        // "areas 43 to 46 cannot be created (the system's reason)"
        const QString names = QStringLiteral("%1 cannot be created (%2)").arg(segmentNames(f.segments), f.detail);
        switch (f.cause) {
        case Cause::Segments: {
            const long long shmmni = procNumber("/proc/sys/kernel/shmmni");
            const long long shmall = procNumber("/proc/sys/kernel/shmall");
            const long long otherPages = shm.pages - nodeExistingPages;
            if (shmmni >= 0 && shm.count >= shmmni) {
                lines << QStringLiteral("%1: kernel.shmmni is %2, and the node needs %3 segments "
                                        "besides the %4 that others hold; raise it to at least %5 "
                                        "(sysctl -w kernel.shmmni=%5)")
                             .arg(names)
                             .arg(shmmni)
                             .arg(total)
                             .arg(others)
                             .arg(others + total);
            } else if (shmall >= 0 && otherPages + nodePages > shmall) {
                lines << QStringLiteral("%1: kernel.shmall is %2 pages, and the node needs %3 "
                                        "pages besides the %4 that others hold; raise it to at least %5 "
                                        "(sysctl -w kernel.shmall=%5)")
                             .arg(names)
                             .arg(shmall)
                             .arg(nodePages)
                             .arg(otherPages)
                             .arg(otherPages + nodePages);
            } else {
                lines << QStringLiteral("%1: the system has no memory left for them").arg(names);
            }
            break;
        }
        case Cause::LargestSize: {
            std::uint32_t largest = 0;
            for (unsigned s : f.segments)
                largest = std::max(largest, segmentSize(s));
            lines << QStringLiteral("%1: kernel.shmmax is %2 bytes, below the %3 bytes the "
                                    "node needs; raise it to at least %3 (sysctl -w kernel.shmmax=%3)")
                         .arg(names)
                         .arg(procNumber("/proc/sys/kernel/shmmax"))
                         .arg(largest);
            break;
        }
        case Cause::TempFolder:
            lines << f.detail + QStringLiteral("; so %1 cannot be created").arg(segmentNames(f.segments));
            break;
        case Cause::Locks: {
            // Each segment's lock is a semaphore set of its own.
            const long long semmni = procNumber("/proc/sys/kernel/sem", 3);
            const long long sets = ipcTable("/proc/sysvipc/sem", 3).count;
            if (semmni >= 0 && sets >= semmni)
                lines << QStringLiteral("%1: the fourth value of kernel.sem (semaphore sets) is %2, "
                                        "and the node needs %3 besides the %4 that others hold; raise it to at least %5")
                             .arg(names)
                             .arg(semmni)
                             .arg(total)
                             .arg(sets - nodeSegments)
                             .arg(sets - nodeSegments + total);
            else
                lines << names;
            break;
        }
        case Cause::Other:
            lines << names;
            break;
        }
    }
    return lines;
}

QString threadFault(const char *whose)
{
    // The framework keeps the reason to itself: one more try while nothing has changed tells it.
    pthread_t probe;
    const int error = ::pthread_create(&probe, nullptr, [](void *) -> void * { return nullptr; }, nullptr);
    if (error == 0)
        ::pthread_join(probe, nullptr);
    const QString refused = QStringLiteral("the system refused a thread for its %1%2")
                                .arg(QLatin1String(whose))
                                .arg(error != 0 ? QStringLiteral(" (%1)").arg(qt_error_string(error)) : QString());
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return refused + QStringLiteral("; this user may run at most %1 processes and threads (ulimit -u): raise "
                                        "that limit")
                             .arg(static_cast<qulonglong>(limit.rlim_cur));
    return refused + QStringLiteral("; kernel.threads-max is %1, or memory is short")
                         .arg(procNumber("/proc/sys/kernel/threads-max"));
}

} // namespace nodecheck
