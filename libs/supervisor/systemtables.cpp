#include "systemtables.h"

#include "areatable.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/statfs.h>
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

namespace {

// A table of /proc/sysvipc by key, its columns found by the names its first row gives: the
// segments' and the semaphore sets' tables share most of them.
SegmentTable ipcTable(const QString &path, const QByteArray &idColumn)
{
    SegmentTable table;
    const QList<Row> rows = tableRows(path);
    if (rows.isEmpty())
        return table;
    const Row &names = rows.first();
    const auto column = [&](const QByteArray &name) { return names.indexOf(name); };
    const int key = column("key"), id = column(idColumn), perms = column("perms"), size = column("size"),
              maker = column("cpid"), attached = column("nattch"), owner = column("uid"), madeBy = column("cuid"),
              changed = column("ctime");
    if (key < 0 || id < 0)
        return table;
    for (const Row &w : rows.mid(1)) {
        if (w.size() != names.size())
            continue;
        const auto number = [&](int at) { return at < 0 ? 0LL : w.at(at).toLongLong(); };
        Segment &found = table[static_cast<key_t>(number(key))];
        found.id = static_cast<int>(number(id));
        found.mode = perms < 0 ? 0 : w.at(perms).toUInt(nullptr, 8);
        found.size = number(size);
        found.maker = static_cast<pid_t>(number(maker));
        found.attached = number(attached);
        found.owner = static_cast<uid_t>(number(owner));
        found.madeBy = static_cast<uid_t>(number(madeBy));
        found.changed = number(changed);
    }
    return table;
}

} // namespace

SegmentTable segmentTable() { return ipcTable(QStringLiteral("/proc/sysvipc/shm"), "shmid"); }

SegmentTable semaphoreTable() { return ipcTable(QStringLiteral("/proc/sysvipc/sem"), "semid"); }

bool findKey(const SegmentTable &table, const QString &keyFile, Segment *found)
{
    const key_t key = ::ftok(QFile::encodeName(keyFile).constData(), 'Q');
    const auto at = key == -1 ? table.end() : table.find(key);
    if (at == table.end())
        return false;
    *found = at->second;
    return true;
}

QString lockKeyFile(const QString &segmentKeyFile)
{
    static const QString segmentPrefix = QStringLiteral("qipc_sharedmemory_");
    const int name = segmentKeyFile.lastIndexOf(QLatin1Char('/')) + 1;
    if (segmentKeyFile.midRef(name, segmentPrefix.size()) != segmentPrefix)
        return QString();
    return QString(segmentKeyFile).replace(name, segmentPrefix.size(), QStringLiteral("qipc_systemsem_"));
}

namespace {

const char *const kMirrorNames[station::kPhyCount] = {"PhyDi", "PhyDo", "PhyAi", "PhyAo"};

QString joined(const QStringList &parts)
{
    if (parts.size() < 2)
        return parts.join(QString());
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + parts.last();
}

} // namespace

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

namespace {

// The number libfuse lists an entry with (FUSE_UNKNOWN_INO) where the filesystem leaves numbering
// to it; it then numbers files as they are looked up and forgets a number with the file's cache.
// One that numbers its files itself but lists them without a number reads so too: rare, and its
// user is told to name another folder.
constexpr ino_t kUnnumbered = 0xffffffff;

// Whether the folder is listed with that number: by its entry in the folder above, as an empty
// folder may list nothing at all (fusefat's); a mount's root, or a folder whose folder above this
// user may not list, by its own entries, dots last, and where it lists none, by a file made there.
bool listedUnnumbered(const QByteArray &folder)
{
    const int slash = folder.lastIndexOf('/');
    const QByteArray above = slash <= 0 ? QByteArrayLiteral("/") : folder.left(slash);
    struct stat self {}, up {};
    if (::stat(folder.constData(), &self) != 0 || ::stat(above.constData(), &up) != 0)
        return false;
    bool root = folder == "/" || self.st_dev != up.st_dev;
    DIR *dir = root ? nullptr : ::opendir(above.constData());
    if (!dir) {
        root = true;
        dir = ::opendir(folder.constData());
    }
    if (!dir)
        return false;
    const QByteArray name = folder.mid(slash + 1);
    int dots = -1; // how the first dot entry is listed: -1 none, else whether unnumbered
    bool unnumbered = false, found = false;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray listed(entry->d_name);
        const bool mark = entry->d_ino == kUnnumbered;
        if (root && (listed == "." || listed == "..")) {
            if (dots < 0)
                dots = mark ? 1 : 0;
        } else if (root || listed == name) {
            unnumbered = mark;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    if (found || dots >= 0 || !root)
        return found ? unnumbered : dots == 1;
    // A root that lists nothing at all (an empty fusefat card): by how it lists a file put there.
    QByteArray probe = folder + (folder.endsWith('/') ? "" : "/") + ".SMNodeProbeXXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    const bool marked = listedUnnumbered(probe);
    ::unlink(probe.constData());
    return marked;
}

// A field of the mount table as the kernel escapes it: "\040" for a space.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray plain;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                plain += static_cast<char>(c);
                i += 3;
                continue;
            }
        }
        plain += field.at(i);
    }
    return plain;
}

// "fuseblk (/dev/loop0)": the type and source of the mount that holds the folder, the innermost
// one (the last of those with the longest mount point); empty when the table cannot be read.
QString mountName(const QByteArray &folder)
{
    QString name;
    int longest = -1;
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    for (const Row &words : tableRows(QStringLiteral("/proc/self/mountinfo"))) {
        const int dash = words.indexOf("-");
        if (dash < 6 || dash + 2 >= words.size())
            continue;
        const QByteArray point = unescaped(words.at(4));
        const bool holds = point == "/" || folder == point || folder.startsWith(point + '/');
        if (holds && point.size() >= longest) {
            longest = point.size();
            name = QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(unescaped(words.at(dash + 1))),
                                                 QString::fromLocal8Bit(unescaped(words.at(dash + 2))));
        }
    }
    return name;
}

} // namespace

QString renumbering(const QByteArray &folder)
{
    char *real = ::realpath(folder.constData(), nullptr);
    if (!real)
        return QString();
    const QByteArray path(real);
    std::free(real);
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) != 0)
        return QString();
    // FAT and exFAT keep no numbers: the kernel's drivers (vfat, msdos, exfat) give a file the next
    // free one as they read it in; through FUSE (fusefat, exfat-fuse) libfuse numbers it.
    QString kind;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
        kind = QStringLiteral("a FAT filesystem");
        break;
    case EXFAT_SUPER_MAGIC:
        kind = QStringLiteral("an exFAT filesystem");
        break;
    case FUSE_SUPER_MAGIC:
        if (!listedUnnumbered(path))
            return QString();
        kind = QStringLiteral("a FUSE filesystem");
        break;
    default:
        return QString();
    }
    const QString name = mountName(path);
    return name.isEmpty() ? kind : name;
}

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
