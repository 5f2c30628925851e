#include "systemlimits.h"

#include "nodecheck.h"
#include "systemtables.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace nodecheck {

namespace {

// The number in a column of a setting's first line; -1 when it cannot be read.
long long procNumber(const QString &path, int column = 0)
{
    const QList<Row> rows = tableRows(path);
    bool ok = false;
    const long long value = !rows.isEmpty() && column < rows.first().size() ? rows.first().at(column).toLongLong(&ok) : 0;
    return ok ? value : -1;
}

struct IpcTable {
    long long count = 0;
    long long pages = 0; // of shared memory, each segment rounded up to whole pages
};

// What the system holds now, from a table of the IPC namespace we are in.
IpcTable ipcTable(const QString &path, int sizeColumn)
{
    IpcTable table;
    const QList<Row> rows = tableRows(path);
    for (const Row &words : rows.mid(1)) { // after the header
        if (words.size() <= sizeColumn)
            continue;
        ++table.count;
        table.pages += pagesOf(words.at(sizeColumn).toLongLong());
    }
    return table;
}

} // namespace

QString segmentsFault(const QString &refused, const NodeShare &node)
{
    const IpcTable shm = ipcTable(QStringLiteral("/proc/sysvipc/shm"), 3);
    const long long others = shm.count - node.existing;
    const long long shmmni = procNumber(QStringLiteral("/proc/sys/kernel/shmmni"));
    const long long shmall = procNumber(QStringLiteral("/proc/sys/kernel/shmall"));
    const long long otherPages = shm.pages - node.existingPages;
    if (shmmni >= 0 && shm.count >= shmmni)
        return QStringLiteral("%1: kernel.shmmni is %2, and the node needs %3 segments besides the %4 that others "
                              "hold; raise it to at least %5 (sysctl -w kernel.shmmni=%5)")
            .arg(refused)
            .arg(shmmni)
            .arg(node.total)
            .arg(others)
            .arg(others + node.total);
    if (shmall >= 0 && otherPages + node.pages > shmall)
        return QStringLiteral("%1: kernel.shmall is %2 pages, and the node needs %3 pages besides the %4 that others "
                              "hold; raise it to at least %5 (sysctl -w kernel.shmall=%5)")
            .arg(refused)
            .arg(shmall)
            .arg(node.pages)
            .arg(otherPages)
            .arg(otherPages + node.pages);
    const QString sets = semaphoreSetsFault(refused, node);
    if (!sets.isEmpty())
        return sets;
    return QStringLiteral("%1: the system has no memory left for them").arg(refused);
}

QString largestSegmentFault(const QString &refused, std::uint32_t largest)
{
    return QStringLiteral("%1: kernel.shmmax is %2 bytes, below the %3 bytes the node needs; raise it to at least %3 "
                          "(sysctl -w kernel.shmmax=%3)")
        .arg(refused)
        .arg(procNumber(QStringLiteral("/proc/sys/kernel/shmmax")))
        .arg(largest);
}

QString semaphoreSetsFault(const QString &refused, const NodeShare &node)
{
    const long long semmni = procNumber(QStringLiteral("/proc/sys/kernel/sem"), 3);
    const long long sets = ipcTable(QStringLiteral("/proc/sysvipc/sem"), 3).count;
    if (semmni < 0 || sets < semmni)
        return QString();
    return QStringLiteral("%1: the fourth value of kernel.sem (semaphore sets) is %2, and the node needs %3 besides "
                          "the %4 that others hold; raise it to at least %5")
        .arg(refused)
        .arg(semmni)
        .arg(node.total)
        .arg(sets - node.existing)
        .arg(sets - node.existing + node.total);
}

namespace {

// The tasks (processes and threads) of this user that RLIMIT_NPROC counts.
long long tasksOfThisUser()
{
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    long long tasks = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (pid.toLongLong() <= 0)
            continue;
        const QList<Row> status = tableRows(QStringLiteral("/proc/%1/status").arg(pid));
        const Row uids = field(status, "Uid:");
        const Row threads = field(status, "Threads:");
        if (!uids.isEmpty() && uids.first() == uid && !threads.isEmpty())
            tasks += threads.first().toLongLong();
    }
    return tasks;
}

// A field of this process's status ("VmSize:", in KiB): its words after the name.
Row statusField(const QByteArray &name) { return field(tableRows(QStringLiteral("/proc/self/status")), name); }

// Only a process of the initial user namespace with the capability to pass resource limits is not
// bound by RLIMIT_NPROC; root of a container is.
bool boundByProcessLimit()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly) || map.readAll().simplified() != "0 0 4294967295")
        return true;
    const Row caps = statusField("CapEff:");
    const qulonglong effective = caps.isEmpty() ? 0 : caps.first().toULongLong(nullptr, 16);
    return (effective & ((1ULL << 24) | (1ULL << 21))) == 0; // CAP_SYS_RESOURCE, CAP_SYS_ADMIN
}

// The control group's task limit (docker --pids-limit, systemd TasksMax), when it has been reached.
QString pidsLimitReached()
{
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (!groups.open(QIODevice::ReadOnly))
        return QString();
    QString folder;
    // "0::/path" on cgroup v2; "4:pids:/path" names v1's controller, which takes precedence.
    for (const QByteArray &line : groups.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const QString path = QFile::decodeName(line.mid(parts.at(0).size() + parts.at(1).size() + 2));
        if (parts.at(0) == "0" && parts.at(1).isEmpty() && folder.isEmpty())
            folder = QStringLiteral("/sys/fs/cgroup") + path;
        else if (parts.at(1).split(',').contains("pids"))
            folder = QStringLiteral("/sys/fs/cgroup/pids") + path;
    }
    if (folder.isEmpty())
        return QString();
    folder = QDir::cleanPath(folder);
    const long long max = procNumber(folder + QStringLiteral("/pids.max"));
    const long long current = procNumber(folder + QStringLiteral("/pids.current"));
    if (max < 0 || current < max)
        return QString();
    return QStringLiteral("; the control group %1 may run at most %2 processes and threads (its pids.max): raise "
                          "that limit")
        .arg(folder)
        .arg(max);
}

} // namespace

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
    // The same error stands for the process limits and for memory: a limit is blamed only when it
    // has been reached.
    const QString pids = pidsLimitReached();
    if (!pids.isEmpty())
        return refused + pids;
    rlimit limit {};
    if (boundByProcessLimit() && ::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        tasksOfThisUser() >= static_cast<long long>(limit.rlim_cur))
        return refused + QStringLiteral("; this user may run at most %1 processes and threads (ulimit -u): raise "
                                        "that limit")
                             .arg(static_cast<qulonglong>(limit.rlim_cur));
    rlimit stack {};
    bool known = false;
    const Row vm = statusField("VmSize:");
    const qulonglong vmSize = vm.isEmpty() ? 0 : vm.first().toULongLong(&known);
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && known &&
        ::getrlimit(RLIMIT_STACK, &stack) == 0 &&
        vmSize * 1024 +
                (stack.rlim_cur == RLIM_INFINITY ? 8ULL << 20 : static_cast<unsigned long long>(stack.rlim_cur)) >
            limit.rlim_cur)
        return refused + QStringLiteral("; memory is short: this process may use at most %1 KiB (ulimit -v): raise "
                                        "that limit")
                             .arg(static_cast<qulonglong>(limit.rlim_cur / 1024));
    return refused + QStringLiteral("; kernel.threads-max is %1, or memory is short")
                         .arg(procNumber(QStringLiteral("/proc/sys/kernel/threads-max")));
}

} // namespace nodecheck
