#include "nodecheck.h"

#include "nodefiles.h"
#include "pelmora.h"
#include "programpaths.h"

#include <QDir>
#include <QFile>
#include <QSharedMemory>
#include <QtDebug>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <memory>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace nodecheck {

namespace {

QString tempFolder() { return QDir::tempPath(); }

// What a failure to make a file in the temp folder means to whoever has to mend it.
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

// A name as the environment gives it: a byte that is no part of a UTF-8 character as \xNN.
QString asGiven(const QByteArray &raw)
{
    QString shown;
    for (int i = 0; i < raw.size();) {
        const auto lead = static_cast<unsigned char>(raw.at(i));
        const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        const QByteArray piece = raw.mid(i, length);
        const QString character = QString::fromUtf8(piece);
        if (piece.size() == length && character.toUtf8() == piece) {
            shown += character;
            i += length;
        } else {
            shown += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return shown;
}

// Qt puts the key files in the temp folder as it resolves it, which is "/" for one that does not
// resolve: such a folder is named as the environment gives it, before anything is made.
QString tempFolderFault()
{
    const QByteArray set = qgetenv("TMPDIR");
    const QByteArray raw = set.isEmpty() ? QByteArrayLiteral("/tmp") : set;
    const QString shown = asGiven(raw);
    QString what;
    struct stat info {};
    if (QFile::encodeName(QFile::decodeName(raw)) != raw)
        what = QStringLiteral("has a name that is not valid UTF-8");
    else if (::stat(raw.constData(), &info) != 0)
        what = errno != ENOENT ? QStringLiteral("cannot be reached (%1)").arg(qt_error_string(errno))
               : ::lstat(raw.constData(), &info) == 0 ? QStringLiteral("is a link to something that does not exist")
                                                       : QStringLiteral("does not exist");
    else if (!S_ISDIR(info.st_mode))
        what = QStringLiteral("is not a folder");
    else if (QDir::tempPath().isEmpty())
        what = QStringLiteral("cannot be resolved");
    if (what.isEmpty())
        return QString();
    return QStringLiteral("the temp folder \"%1\"%2 %3: the node's lock and its segments' key files live there; "
                          "name an existing folder in TMPDIR")
        .arg(shown, set.isEmpty() ? QString() : QStringLiteral(" (TMPDIR)"), what);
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

using Row = QList<QByteArray>;

// A small file of the system's (/proc), line by line, each line split into its words; nothing when
// it cannot be read.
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

// The words after the first row that begins with name ("VmSize:" of a status file); empty if none.
Row field(const QList<Row> &rows, const QByteArray &name)
{
    for (const Row &row : rows)
        if (!row.isEmpty() && row.first() == name)
            return row.mid(1);
    return Row();
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process that holds an flock on the file, from the system's lock table: its pid; 0 when it is
// held by a process this one cannot see; -1 when nobody holds it; -2 when the table cannot be read.
long long lockHolder(const struct stat &file)
{
    const QList<Row> table = tableRows(QStringLiteral("/proc/locks"));
    if (table.isEmpty() && !QFile::exists(QStringLiteral("/proc/locks")))
        return -2;
    const QByteArray device = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') + ':' +
                              QByteArray::number(static_cast<qulonglong>(file.st_ino));
    long long holder = -1;
    // "1: FLOCK  ADVISORY  WRITE 4711 08:01:131090 0 EOF"; waiters read "1: -> FLOCK ...".
    for (const Row &words : table) {
        if (words.size() < 6 || words.at(1) != "FLOCK" || words.at(5) != device)
            continue;
        const long long pid = words.at(4).toLongLong();
        holder = std::max(holder, pid > 0 ? pid : 0LL);
    }
    return holder;
}

// The table names the process that took the lock, which may have ended since, leaving it to
// another that shares the open file: only a live taker is named.
QString heldBy(const struct stat &file)
{
    const long long pid = lockHolder(file);
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        return QStringLiteral("another controller runs it (process %1)").arg(pid);
    return QStringLiteral("another controller runs it");
}

constexpr int kLockOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How a file made in the folder now shows: 0, or the system's reason when none can be made. A
// filesystem that sets owners or modes itself (vfat, CIFS, an NFS that squashes root, bindfs) shows
// another owner or mode than the one a lock file is made with.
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

// How a file made in the folder shows. Where none can be made (full, read-only), only the owner is
// known: a filesystem that sets owners gives it to the folder and to what the controller made
// beside the lock (the node's folder, named as the lock without ".lock") alike.
bool shownHere(const QByteArray &path, const struct stat &named, struct stat *here)
{
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    if (madeHere(folder, here) == 0)
        return true;
    struct stat beside {};
    if (::stat(folder.constData(), here) != 0 || here->st_uid == ::geteuid() ||
        ::stat(path.chopped(5).constData(), &beside) != 0 || beside.st_uid != here->st_uid)
        return false;
    here->st_mode = named.st_mode;
    return true;
}

// A lock file as the controller makes it: empty, and this user's with no access for others (0600
// under any usual umask) or, where a file made there now shows otherwise, as that one shows. Other
// names of it are harmless, as it is never written.
bool asMade(const struct stat &file, const struct stat *here)
{
    if (!S_ISREG(file.st_mode) || file.st_size != 0)
        return false;
    if (file.st_uid == ::geteuid() && (file.st_mode & 07077) == 0)
        return true;
    return here && file.st_uid == here->st_uid && (file.st_mode & 07777) == (here->st_mode & 07777);
}

using FolderState = std::map<QByteArray, QByteArray>;

// The saved files of a node's folder as a save changes them: each one's size and time of change (an
// inode number is not kept by every filesystem, vfat's neither); empty when there is no such folder.
FolderState folderState(const QByteArray &folder)
{
    FolderState files;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            struct stat st {};
            if (!(name.startsWith("Vam") || name.startsWith("AutoVam")) || name.endsWith(".new") ||
                ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            files[name] = QByteArray::number(static_cast<qlonglong>(st.st_size)) + ' ' +
                          QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec)) + '.' +
                          QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_nsec));
        }
        ::closedir(dir);
    }
    return files;
}

// Whether another writer saved into the folder since it was seen: a saved file that is new or
// replaced. One that went (an operator's clean-up) is no save.
bool savedSince(const FolderState &seen, const FolderState &now)
{
    for (const auto &[name, what] : now) {
        const auto before = seen.find(name);
        if (before == seen.end() || before->second != what)
            return true;
    }
    return false;
}

// Who besides this user may open a held lock file, and so hold it: empty when nobody may.
QString othersWhoCanHold(int fd)
{
    struct stat held {};
    if (::fstat(fd, &held) != 0)
        return QString();
    QStringList who;
    if (held.st_uid != ::geteuid() && (held.st_mode & 0600) != 0)
        who << ownerName(held.st_uid);
    if ((held.st_mode & 0066) != 0)
        who << ((held.st_mode & 0006) != 0 ? QStringLiteral("every user") : QStringLiteral("its group"));
    if (who.isEmpty())
        return QString();
    return QStringLiteral("%1 (the filesystem shows it as a file of %2 with mode %3)")
        .arg(who.join(QStringLiteral(" and ")), ownerName(held.st_uid))
        .arg(held.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// Whether anyone holds an flock on the file at path, as the kernel itself answers (the lock table
// leaves out holders in other PID namespaces): 1 held, 0 not, -1 when this user cannot open it.
int heldNow(const QByteArray &path, const struct stat &named)
{
    const int fd = ::open(path.constData(), kLockOpen);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || !sameFile(opened, named)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int held = ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : 1;
    ::close(fd); // lets go of the probe's own lock
    return held;
}

// Another user's file, left by a crash or still held. Only the kernel can say nobody holds it.
QString foreignLockFile(const QByteArray &path, const QString &shown, const struct stat &named)
{
    const int held = heldNow(path, named);
    if (held == 1 || lockHolder(named) >= 0)
        return heldBy(named);
    return QStringLiteral("its lock file %1 belongs to %2; %3remove it as %2 (rm %1)")
        .arg(shown, ownerName(named.st_uid),
             held == 0 ? QStringLiteral("no controller holds it: ") : QStringLiteral("if no controller runs the node, "));
}

// Why a regular file in the lock file's place is not one the controller made.
QString notMadeHere(const QByteArray &path, const struct stat &named, const struct stat *here)
{
    const QString shown = QFile::decodeName(path);
    if (named.st_uid != (here ? here->st_uid : ::geteuid()))
        return foreignLockFile(path, shown, named);
    const QString owner = ownerName(named.st_uid);
    if (named.st_nlink > 1)
        return QStringLiteral("its lock file %1 is a hard link (one of %2 names of a file of %3); remove that name (rm %1)")
            .arg(shown)
            .arg(static_cast<qulonglong>(named.st_nlink))
            .arg(owner);
    const QString what = named.st_size != 0
                             ? QStringLiteral("with %1 bytes in it").arg(static_cast<qlonglong>(named.st_size))
                             : QStringLiteral("with mode %1").arg(named.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QStringLiteral("its lock file %1 is a file of %2 %3, not a file the controller made; remove it (rm %1)")
        .arg(shown, owner, what);
}

// Takes the lock file at path, or says why not. The file is only ever made here and never written:
// anything else in its place (a link of any kind, a FIFO, a socket, a folder, a file with content,
// another user's file) is named in *why, not used. A file that cannot be made leaves *why empty and
// the system's reason in *notMade.
int takeLockFile(const QByteArray &path, QString *why, int *notMade)
{
    const QString shown = QFile::decodeName(path);
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat named {};
        int fd = -1;
        bool made = false;
        if (::lstat(path.constData(), &named) != 0) {
            // 0600: no other user can open it, so none can hold it and keep the node from starting.
            fd = errno == ENOENT ? ::open(path.constData(), kLockOpen | O_CREAT | O_EXCL, 0600) : -1;
            if (fd < 0 && errno != EEXIST) {
                *notMade = errno;
                return -1;
            }
            made = fd >= 0;
        } else if (!S_ISREG(named.st_mode)) {
            *why = QStringLiteral("its lock file %1 is %2 of %3, not a file the controller made; remove it")
                       .arg(shown, station::files::kindOf(named.st_mode), ownerName(named.st_uid));
            return -1;
        } else {
            struct stat here {};
            const bool known = !asMade(named, nullptr) && shownHere(path, named, &here);
            if (!asMade(named, known ? &here : nullptr)) {
                *why = notMadeHere(path, named, known ? &here : nullptr);
                return -1;
            }
            fd = ::open(path.constData(), kLockOpen);
            if (fd < 0 && errno != ENOENT && errno != ELOOP) {
                *why = QStringLiteral("its lock file %1 cannot be opened (%2)").arg(shown, qt_error_string(errno));
                return -1;
            }
        }
        if (fd < 0)
            continue; // replaced or removed since: looked at again
        // A file made just now is ours whatever owner the filesystem shows; one found must be the
        // one judged above.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || (!made && !sameFile(opened, named))) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            *why = error == EWOULDBLOCK
                       ? heldBy(opened)
                       : QStringLiteral("its lock file %1 cannot be locked (%2)").arg(shown, qt_error_string(error));
            return -1;
        }
        // A holder removes the name at its clean stop: a lock on a file that no longer bears the name
        // would let a second controller make and hold another.
        struct stat now {};
        if (::lstat(path.constData(), &now) == 0 && sameFile(now, opened))
            return fd;
        ::close(fd);
    }
    *why = QStringLiteral("its lock file %1 keeps being replaced; find what replaces it").arg(shown);
    return -1;
}

void letGo(NodeLock::Held &held)
{
    if (held.fd < 0)
        return;
    // Removed while still held, so that the next controller, whichever its user, makes its own.
    struct stat named {}, own {};
    if (::lstat(held.path.constData(), &named) == 0 && ::fstat(held.fd, &own) == 0 && sameFile(named, own))
        ::unlink(held.path.constData());
    ::close(held.fd);
    held.fd = -1;
}

// 0 when a file can be made in the temp folder, else the system's reason.
int probeTempFolder()
{
    struct stat made {};
    return madeHere(QFile::encodeName(tempFolder()), &made);
}

// -1 when the setting cannot be read.
long long procNumber(const QString &path, int column = 0)
{
    const QList<Row> rows = tableRows(path);
    bool ok = false;
    const long long value = !rows.isEmpty() && column < rows.first().size() ? rows.first().at(column).toLongLong(&ok) : 0;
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

// The semaphore sets of this IPC namespace by key: a segment's lock is a set of its own.
SegmentTable semaphoreTable()
{
    SegmentTable table;
    // key semid perms nsems uid gid cuid cgid otime ctime
    for (const Row &w : tableRows(QStringLiteral("/proc/sysvipc/sem"))) {
        bool isKey = false;
        const key_t key = static_cast<key_t>(w.at(0).toLongLong(&isKey));
        if (w.size() < 10 || !isKey)
            continue; // the header
        Segment &found = table[key];
        found.id = w.at(1).toInt();
        found.mode = w.at(2).toUInt(nullptr, 8);
        found.owner = static_cast<uid_t>(w.at(4).toULong());
        found.madeBy = static_cast<uid_t>(w.at(6).toULong());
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

// The segment that holds the key of a descriptor whose key is set, if any.
bool findSegment(const SegmentTable &table, const TShMPointer &d, Segment *found)
{
    return findKey(table, d.pShareMemory->nativeKey(), found);
}

// The semaphore set that locks that segment, if any: the framework names its key file as the
// segment's, with another prefix.
bool findLock(const SegmentTable &table, const TShMPointer &d, Segment *found)
{
    static const QString segmentPrefix = QStringLiteral("qipc_sharedmemory_");
    QString file = d.pShareMemory->nativeKey();
    const int name = file.lastIndexOf(QLatin1Char('/')) + 1;
    if (file.midRef(name, segmentPrefix.size()) != segmentPrefix)
        return false;
    file.replace(name, segmentPrefix.size(), QStringLiteral("qipc_systemsem_"));
    return findKey(table, file, found);
}

// Whether pid is the live process that made a segment at the time made: one that took the pid
// later does not count, and neither does this one, which has made nothing of the node yet. A
// process whose start cannot be read counts as the maker.
bool liveMaker(pid_t pid, long long made)
{
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // After the name in parentheses: the state, then field 22 of the line, the start in ticks since boot.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).simplified().split(' ');
    if (fields.size() < 20)
        return true;
    if (fields.at(0) == "Z" || fields.at(0) == "X")
        return false;
    const Row boot = field(tableRows(QStringLiteral("/proc/stat")), "btime");
    if (boot.isEmpty())
        return true;
    const long long started = boot.first().toLongLong() + fields.at(19).toLongLong() / ::sysconf(_SC_CLK_TCK);
    return started <= made + 1; // both counted in whole seconds
}

QString removalCommand(const std::vector<int> &segments, const std::vector<int> &sets = {})
{
    QString command = QStringLiteral("ipcrm");
    for (int id : segments)
        command += QStringLiteral(" -m %1").arg(id);
    for (int id : sets)
        command += QStringLiteral(" -s %1").arg(id);
    return command;
}

const char *const kMirrorNames[station::kPhyCount] = {"PhyDi", "PhyDo", "PhyAi", "PhyAo"};

// Segment s of a view: area s below 47, mirror s - 47 above.
const TShMPointer &segment(const Pelmora &view, unsigned s)
{
    return s < station::kAreaCount ? view.dataAreas[s] : view.phyAreas[s - station::kAreaCount];
}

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

// "owned by uid 54329 and made by root (mode 0600)"
QString ownership(const Segment &found)
{
    return QStringLiteral("owned by %1%2 (mode %3)")
        .arg(ownerName(found.owner), found.madeBy == found.owner
                                         ? QString()
                                         : QStringLiteral(" and made by %1").arg(ownerName(found.madeBy)))
        .arg(found.mode & 0777, 4, 8, QLatin1Char('0'));
}

enum class Cause { Segments, LargestSize, TempFolder, Locks, NotOurs, Other };

struct Fault {
    Cause cause;
    QString detail; // the system's text (the folder's fault for TempFolder); faults group by it
    std::vector<unsigned> segments;
    std::vector<int> ids; // of segments found
};

// Segments grouped by what is said of them.
class Faults {
public:
    void add(Cause cause, const QString &detail, unsigned segment, int id = -1)
    {
        for (Fault &f : list)
            if (f.cause == cause && f.detail == detail) {
                f.segments.push_back(segment);
                f.ids.push_back(id);
                return;
            }
        list.push_back(Fault{cause, detail, {segment}, {id}});
    }
    std::vector<Fault> list;
};

QString verb(const std::vector<unsigned> &segments)
{
    return segments.size() == 1 ? QStringLiteral("is") : QStringLiteral("are");
}

QString pronoun(const std::vector<unsigned> &segments)
{
    return segments.size() == 1 ? QStringLiteral("it") : QStringLiteral("them");
}

// Each segment's lock is a semaphore set of its own: empty unless those sets ran out.
QString semaphoreSetsFault(const QString &names, long long nodeSegments, unsigned total)
{
    const long long semmni = procNumber("/proc/sys/kernel/sem", 3);
    const long long sets = ipcTable("/proc/sysvipc/sem", 3).count;
    if (semmni < 0 || sets < semmni)
        return QString();
    return QStringLiteral("%1: the fourth value of kernel.sem (semaphore sets) is %2, and the node needs %3 besides "
                          "the %4 that others hold; raise it to at least %5")
        .arg(names)
        .arg(semmni)
        .arg(total)
        .arg(sets - nodeSegments)
        .arg(sets - nodeSegments + total);
}

} // namespace

NodeLock::~NodeLock() { release(); }

void NodeLock::release()
{
    letGo(temp_);
    letGo(files_);
}

QString NodeLock::take(unsigned node, const QString &programDir)
{
    release();
    node_ = node;
    programDir_ = programDir;
    filesNotTaken_.clear();
    filesSeen_.clear();
    filesChanged_.clear();
    QString why = tempFolderFault();
    if (!why.isEmpty())
        return why;
    int notMade = 0;
    files_.fd = takeFilesLock(&why, &notMade);
    if (!why.isEmpty())
        return why;
    if (files_.fd < 0 && notMade != 0) {
        // One who may write the node's folder but not make the lock beside it would save there
        // unguarded for good; a full disk or a read-only folder keeps every save out until it can.
        if ((notMade == EACCES || notMade == EPERM) &&
            ::faccessat(AT_FDCWD, QFile::encodeName(nodeFolder()).constData(), W_OK, AT_EACCESS) == 0)
            return QStringLiteral("its lock file %1 cannot be made, though its saved files in %2 can be written: "
                                  "make %3 writable for this user, as the node's folder is")
                .arg(QFile::decodeName(files_.path), nodeFolder(),
                     station::paths::below(programDir, station::paths::dataFolder()));
        filesNotTaken_ = QStringLiteral("runs without its lock file %1 for now: it cannot be made (%2); nothing is "
                                        "saved in %3 until it can be")
                             .arg(QFile::decodeName(files_.path), qt_error_string(notMade), nodeFolder());
    }
    // Whoever saves there meanwhile holds newer values than this node loaded.
    if (files_.fd < 0)
        filesSeen_ = folderState(QFile::encodeName(nodeFolder()));
    temp_.path = QFile::encodeName(tempFolder() + QStringLiteral("/SMNode%1.lock").arg(node));
    temp_.fd = takeLockFile(temp_.path, &why, &notMade);
    if (temp_.fd < 0 && why.isEmpty())
        why = folderFault(tempFolder(), notMade);
    if (temp_.fd < 0) {
        release();
        return why;
    }
    warnOfHolders(files_);
    warnOfHolders(temp_);
    return why;
}

void NodeLock::warnOfHolders(const Held &held) const
{
    const QString others = held.fd >= 0 ? othersWhoCanHold(held.fd) : QString();
    if (!others.isEmpty())
        qWarning().noquote() << QStringLiteral("node %1: its lock file %2 can be opened and held by %3, who can so "
                                               "keep the node from starting; give it a folder whose files are this "
                                               "user's alone")
                                    .arg(node_)
                                    .arg(QFile::decodeName(held.path), others);
}

QString NodeLock::nodeFolder() const
{
    return station::paths::below(programDir_, station::paths::nodeFolder(node_));
}

// Without VamData/ nothing of the node is saved, and there is nothing there to lock (notMade 0).
int NodeLock::takeFilesLock(QString *why, int *notMade)
{
    *notMade = 0;
    const QByteArray data = QFile::encodeName(station::paths::below(programDir_, station::paths::dataFolder()));
    struct stat info {};
    if (::stat(data.constData(), &info) != 0 && errno == ENOENT)
        return -1;
    files_.path = QFile::encodeName(nodeFolder() + QStringLiteral(".lock"));
    return takeLockFile(files_.path, why, notMade);
}

QString NodeLock::holdFiles()
{
    if (files_.fd >= 0)
        return filesChanged_;
    QString why;
    int notMade = 0;
    files_.fd = takeFilesLock(&why, &notMade);
    if (files_.fd >= 0) {
        // Held from now on, so that no other controller saves there either; this one saves nothing.
        if (savedSince(filesSeen_, folderState(QFile::encodeName(nodeFolder()))))
            filesChanged_ = QStringLiteral("the node's files in %1 were changed while this controller ran without "
                                           "their lock (another controller saved there); it saves nothing more there")
                                .arg(nodeFolder());
        warnOfHolders(files_);
        return filesChanged_;
    }
    if (!why.isEmpty())
        return QStringLiteral("the node's lock is not this controller's: %1").arg(why);
    return notMade != 0 ? qt_error_string(notMade) : QStringLiteral("there is no %1 folder").arg(station::paths::dataFolder());
}

namespace {

// The sets that lock the node's segments and that another user made or owns, by segment.
std::map<unsigned, Segment> foreignLockSets(const Pelmora &probe)
{
    const SegmentTable locks = semaphoreTable();
    std::map<unsigned, Segment> foreign;
    for (unsigned s = 0; s < station::kAreaCount + station::kPhyCount; ++s) {
        Segment found;
        if (findLock(locks, segment(probe, s), &found) && (found.owner != ::geteuid() || found.madeBy != ::geteuid()))
            foreign[s] = found;
    }
    return foreign;
}

QStringList lockLines(const std::map<unsigned, Segment> &sets)
{
    Faults foreign;
    for (const auto &[s, found] : sets)
        foreign.add(Cause::NotOurs, ownership(found), s, found.id);
    QStringList lines;
    for (const Fault &f : foreign.list) {
        const bool one = f.segments.size() == 1;
        lines << QStringLiteral("the %1 that %2 %3 %4 %5, not by this user; remove %6 as that user or root with: %7, "
                                "or run the controller as that user")
                     .arg(one ? QStringLiteral("semaphore set") : QStringLiteral("semaphore sets"),
                          one ? QStringLiteral("locks") : QStringLiteral("lock"), segmentNames(f.segments),
                          verb(f.segments), f.detail, pronoun(f.segments), removalCommand({}, f.ids));
    }
    return lines;
}

Pelmora *keyedProbe(unsigned node)
{
    auto *probe = new Pelmora(node);
    probe->InitStructTVAMSharedMemory();
    probe->InitStructPHYSharedMemory();
    for (unsigned s = 0; s < station::kAreaCount + station::kPhyCount; ++s)
        segment(*probe, s).pShareMemory->setKey(QString::fromLatin1(segment(*probe, s).key));
    return probe;
}

} // namespace

QStringList segmentsInUse(unsigned node)
{
    const std::unique_ptr<Pelmora> probe(keyedProbe(node));
    Faults inUse, foreign;
    std::vector<unsigned> all;
    unsigned attachedAreas = 0;
    const uid_t self = ::geteuid();
    const SegmentTable segments = segmentTable();
    std::map<unsigned, Segment> foreignSets = foreignLockSets(*probe);
    const unsigned total = station::kAreaCount + station::kPhyCount;
    for (unsigned s = 0; s < total; ++s) {
        Segment found;
        if (!findSegment(segments, segment(*probe, s), &found))
            continue;
        all.push_back(s);
        attachedAreas += s < station::kAreaCount && found.attached > 0;
        // A maker in another PID namespace reads as 0.
        if (found.maker > 0 && liveMaker(found.maker, found.changed))
            inUse.add(Cause::Other, QString::number(found.maker), s, found.id);
        // Whoever could make a segment of the node's keys could read and write what it holds.
        if (found.owner != self || found.madeBy != self)
            foreign.add(Cause::NotOurs, ownership(found), s, found.id);
    }
    QStringList lines;
    for (const Fault &f : inUse.list)
        lines << QStringLiteral("%1 %2 in use: process %3, which made %4, still runs; stop it first")
                     .arg(segmentNames(f.segments), verb(f.segments), f.detail, pronoun(f.segments));
    // Agents stay attached to a few areas that a controller killed outright left, and a restart takes
    // those on; a running controller's creator view keeps every area attached for its whole life.
    if (lines.isEmpty() && attachedAreas == station::kAreaCount)
        lines << QStringLiteral("%1 are in use: every area is attached, as by a running controller (its maker has "
                                "ended or is out of sight); stop it first")
                     .arg(segmentNames(all));
    if (!lines.isEmpty())
        return lines;
    for (const Fault &f : foreign.list) {
        // A foreign segment's foreign lock goes with it, in the same command.
        std::vector<int> sets;
        for (unsigned s : f.segments)
            if (const auto at = foreignSets.find(s); at != foreignSets.end()) {
                sets.push_back(at->second.id);
                foreignSets.erase(at);
            }
        lines << QStringLiteral("%1 %2 %3, not by this user; remove %4 as that user or root with: %5, or run the "
                                "controller as that user")
                     .arg(segmentNames(f.segments), verb(f.segments), f.detail, pronoun(f.segments),
                          removalCommand(f.ids, sets));
    }
    return lines + lockLines(foreignSets);
}

QStringList foreignLocks(unsigned node)
{
    const std::unique_ptr<Pelmora> probe(keyedProbe(node));
    return lockLines(foreignLockSets(*probe));
}

QStringList segmentFaults(const Pelmora &creator)
{
    const SegmentTable segments = segmentTable();
    Faults faults;
    QStringList lines;
    long long nodeSegments = 0; // of this node, existing now
    long long nodeExistingPages = 0;
    const unsigned total = station::kAreaCount + station::kPhyCount;
    long long nodePages = 0;
    for (unsigned s = 0; s < total; ++s) {
        const TShMPointer &d = segment(creator, s);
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
            Segment found;
            if (!findSegment(segments, d, &found)) {
                faults.add(Cause::Other, d.pShareMemory->errorString(), s);
                break;
            }
            ++nodeSegments;
            nodeExistingPages += pagesOf(found.size);
            // A segment of the full size is the one a controller killed outright left: taken on, when
            // this user may write it.
            if (found.size < static_cast<long long>(size)) {
                lines << QStringLiteral("the segment %1 left by an earlier run has %2 bytes, %3 expected; "
                                        "remove it with: ipcrm -m %4")
                             .arg(QString::fromLatin1(d.key))
                             .arg(found.size)
                             .arg(size)
                             .arg(found.id);
            } else if (void *at = ::shmat(found.id, nullptr, 0); at == reinterpret_cast<void *>(-1)) {
                faults.add(Cause::NotOurs,
                           QStringLiteral("%1 (mode %2)")
                               .arg(ownerName(found.owner))
                               .arg(found.mode & 0777, 4, 8, QLatin1Char('0')),
                           s, found.id);
            } else {
                ::shmdt(at);
            }
            break;
        }
        case QSharedMemory::OutOfResources:
            faults.add(Cause::Segments, d.pShareMemory->errorString(), s);
            break;
        case QSharedMemory::InvalidSize:
            faults.add(Cause::LargestSize, d.pShareMemory->errorString(), s);
            break;
        default: {
            const int folderError = probeTempFolder();
            if (folderError != 0)
                faults.add(Cause::TempFolder, folderFault(tempFolder(), folderError), s);
            else
                faults.add(Cause::Locks, d.pShareMemory->errorString(), s);
            break;
        }
        }
    }

    const IpcTable shm = ipcTable("/proc/sysvipc/shm", 3);
    const long long others = shm.count - nodeSegments;
    for (const Fault &f : faults.list) {
        // "areas 43 to 46 cannot be created (the system's reason)"
        const QString names = QStringLiteral("%1 cannot be created (%2)").arg(segmentNames(f.segments), f.detail);
        switch (f.cause) {
        case Cause::Segments: {
            const long long shmmni = procNumber("/proc/sys/kernel/shmmni");
            const long long shmall = procNumber("/proc/sys/kernel/shmall");
            const long long otherPages = shm.pages - nodeExistingPages;
            const QString sets = semaphoreSetsFault(names, nodeSegments, total);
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
            } else if (!sets.isEmpty()) {
                lines << sets;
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
            const QString sets = semaphoreSetsFault(names, nodeSegments, total);
            lines << (sets.isEmpty() ? names : sets);
            break;
        }
        case Cause::NotOurs: {
            lines << QStringLiteral("%1 left by an earlier run %2 owned by %3, and this user may not write %4; remove "
                                    "%4 as that user with: %5, or run the controller as that user")
                         .arg(segmentNames(f.segments), verb(f.segments), f.detail, pronoun(f.segments),
                              removalCommand(f.ids));
            break;
        }
        case Cause::Other:
            lines << names;
            break;
        }
    }
    return lines;
}

// The tasks (processes and threads) of this user that RLIMIT_NPROC counts, or -1.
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
                         .arg(procNumber("/proc/sys/kernel/threads-max"));
}

} // namespace nodecheck
