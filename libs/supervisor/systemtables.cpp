#include "systemtables.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <unistd.h>

namespace nodecheck {

QList<Row> tableRows(const QString &path)
{
    QList<Row> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            rows << line.simplified().split(' ');
    return rows;
}

Row field(const QList<Row> &rows, const QByteArray &name)
{
    for (const Row &row : rows)
        if (!row.isEmpty() && row.first() == name)
            return row.mid(1);
    return Row();
}

long long pagesOf(long long bytes)
{
    const long long page = ::sysconf(_SC_PAGESIZE);
    return (bytes + page - 1) / page;
}

// The segments of this IPC namespace by key, read once for each check.
SegmentTable segmentTable()
{
    SegmentTable table;
    // key shmid perms size cpid lpid nattch uid gid cuid cgid atime dtime ctime ...
    for (const Row &w : tableRows(QStringLiteral("/proc/sysvipc/shm"))) {
        bool isKey = false;
        const key_t key = static_cast<key_t>(w.at(0).toLongLong(&isKey));
        if (w.size() < 14 || !isKey)
            continue; // the header
        Segment &found = table[key];
        found.id = w.at(1).toInt();
        found.mode = w.at(2).toUInt(nullptr, 8);
        found.size = w.at(3).toLongLong();
        found.maker = static_cast<pid_t>(w.at(4).toLong());
        found.attached = w.at(6).toLongLong();
        found.owner = static_cast<uid_t>(w.at(7).toULong());
        found.madeBy = static_cast<uid_t>(w.at(9).toULong());
        found.changed = w.at(13).toLongLong();
    }
    return table;
}

bool findKey(const SegmentTable &table, const QString &keyFile, Segment *found)
{
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    const auto at = key == -1 ? table.end() : table.find(key);
    if (at == table.end())
        return false;
    *found = at->second;
    return true;
}

QString ownerName(uid_t uid)
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString tempFolder() { return QDir::tempPath(); }

// A filesystem that sets owners or modes itself (vfat, CIFS, an NFS that squashes root, bindfs)
// shows another owner or mode than the one a file is made with.
int madeHere(const QByteArray &folder, struct stat *made)
{
    QByteArray name = folder + "/.SMNodeProbeXXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // 0600, as a lock file is made
    if (fd < 0)
        return errno;
    const int error = ::fstat(fd, made) == 0 ? 0 : errno;
    ::close(fd);
    ::unlink(name.constData());
    return error;
}

QString folderFault(const QString &folder, int error)
{
    const QString place = QStringLiteral("the temp folder %1").arg(folder);
    const QString holds = QStringLiteral("the node's lock and its segments' key files live there");
    const QString elsewhere = QStringLiteral(", or name another folder in TMPDIR");
    const QString why = qt_error_string(error);
    switch (error) {
    case EROFS:
        return QStringLiteral("%1 is read-only (%2): %3; make it writable%4").arg(place, why, holds, elsewhere);
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("%1 is full (%2): %3; free room and inodes in it%4").arg(place, why, holds, elsewhere);
    default:
        return QStringLiteral("%1 cannot be written (%2): %3; mend it%4").arg(place, why, holds, elsewhere);
    }
}

} // namespace nodecheck
