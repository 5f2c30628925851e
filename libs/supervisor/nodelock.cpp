// The node's lock files, and what becomes of a file found in a lock file's place.
#include "nodecheck.h"

#include "nodefiles.h"
#include "noderecord.h"
#include "pelmora.h"
#include "programpaths.h"
#include "systemtables.h"

#include <QFile>
#include <QSharedMemory>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace nodecheck {

namespace {

constexpr int kLockOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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
// resolve: such a folder is named as the environment gives it, before anything is made; so is one
// whose filesystem would give the key files other keys while the node runs.
QString tempFolderFault()
{
    const QByteArray set = qgetenv("TMPDIR");
    const QByteArray raw = set.isEmpty() ? QByteArrayLiteral("/tmp") : set;
    QString what;
    QString why = QStringLiteral("the node's lock and its segments' key files live there");
    QString mend = QStringLiteral("name an existing folder in TMPDIR");
    QString renumbers;
    struct stat info {};
    if (QFile::encodeName(QFile::decodeName(raw)) != raw) {
        what = QStringLiteral("has a name that is not valid UTF-8");
        mend = QStringLiteral("name a folder whose name is valid UTF-8 in TMPDIR");
    } else if (::stat(raw.constData(), &info) != 0) {
        what = errno != ENOENT ? QStringLiteral("cannot be reached (%1)").arg(qt_error_string(errno))
               : ::lstat(raw.constData(), &info) == 0 ? QStringLiteral("is a link to something that does not exist")
                                                       : QStringLiteral("does not exist");
    } else if (!S_ISDIR(info.st_mode)) {
        what = QStringLiteral("is not a folder");
    } else if (tempFolder().isEmpty()) {
        what = QStringLiteral("cannot be resolved");
    } else if (!(renumbers = renumbering(raw)).isEmpty()) {
        what = QStringLiteral("is on %1, which numbers its files as they are read").arg(renumbers);
        why = QStringLiteral("the segments' keys are made from their key files' inode numbers, and this filesystem "
                             "gives a file another number once its cache drops it, so agents started later would "
                             "find other keys");
        mend = QStringLiteral("name a folder on a filesystem that keeps its files' numbers in TMPDIR, such as one "
                              "on tmpfs");
    }
    if (what.isEmpty())
        return QString();
    return QStringLiteral("the temp folder \"%1\"%2 %3: %4; %5")
        .arg(asGiven(raw), set.isEmpty() ? QString() : QStringLiteral(" (TMPDIR)"), what, why, mend);
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mount that holds the file at path, as the kernel tells for a descriptor of it; 0 when it
// cannot be told. Not statx: the board's emulator hands back no mount id from it.
unsigned long long mountOf(const QByteArray &path, const struct stat &file)
{
    const int fd = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat opened {};
    unsigned long long id = 0;
    if (::fstat(fd, &opened) == 0 && sameFile(opened, file)) {
        // "pos:\t0", "flags:\t010000000", "mnt_id:\t36", ...
        const Row mnt = field(tableRows(QStringLiteral("/proc/self/fdinfo/%1").arg(fd)), "mnt_id:");
        id = mnt.size() == 1 ? mnt.first().toULongLong() : 0;
    }
    ::close(fd);
    return id;
}

// The device under which the lock table shows the file at path: its filesystem's own, which
// mountinfo gives for the file's mount. stat may show another (btrfs, a device for each subvolume);
// where the mount cannot be told, stat's is all there is.
dev_t tableDevice(const QByteArray &path, const struct stat &file)
{
    const unsigned long long mount = mountOf(path, file);
    if (mount == 0)
        return file.st_dev;
    // "36 25 0:40 / /mnt rw,relatime shared:1 - btrfs /dev/loop0 rw": mount id, parent, device.
    for (const Row &words : tableRows(QStringLiteral("/proc/self/mountinfo"))) {
        if (words.size() < 3 || words.at(0).toULongLong() != mount)
            continue;
        const QList<QByteArray> numbers = words.at(2).split(':');
        bool okMajor = false, okMinor = false;
        const unsigned high = numbers.size() == 2 ? numbers.at(0).toUInt(&okMajor) : 0;
        const unsigned low = numbers.size() == 2 ? numbers.at(1).toUInt(&okMinor) : 0;
        return okMajor && okMinor ? makedev(high, low) : file.st_dev;
    }
    return file.st_dev;
}

// How the lock table shows the file at path: "device:inode", and whether those name that file
// alone. A filesystem that shows its files under devices other than its own (btrfs, one for each
// subvolume and snapshot; an overlay, one for each layer on another filesystem) numbers them in as
// many spaces, which the table shows under its one device: files there share their row's numbers.
// Where the mount cannot be told, the key holds stat's device, under which the table shows no file
// of such a filesystem.
struct TableKey {
    QByteArray entry;
    bool sole;
};

TableKey tableKey(const QByteArray &path, const struct stat &file)
{
    const dev_t device = tableDevice(path, file);
    return {QByteArray::number(major(device), 16).rightJustified(2, '0') + ':' +
                QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' +
                QByteArray::number(static_cast<qulonglong>(file.st_ino)),
            device == file.st_dev};
}

enum class Holds { Yes, No, Unknown };

// Whether process pid holds an flock on the very file: one of its open files is that file (as stat
// shows it) and carries the lock, which the kernel lists with that open file alone. Unknown where
// this user may not look at the process's open files.
Holds holdsFile(long long pid, const struct stat &file, const QByteArray &entry)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return errno == ENOENT ? Holds::No : Holds::Unknown; // ENOENT: it has ended
    Holds holds = Holds::No;
    while (const dirent *fd = ::readdir(dir)) {
        if (fd->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + fd->d_name;
        // "lock:\t1: FLOCK  ADVISORY  WRITE 4711 00:28:257 0 EOF": read first, so that only a file
        // locked under the same numbers is asked for its device.
        const QList<Row> info = tableRows(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(QLatin1String(fd->d_name)));
        const bool locked = std::any_of(info.begin(), info.end(), [&](const Row &words) {
            return words.size() > 6 && words.at(0) == "lock:" && words.at(2) == "FLOCK" && words.at(6) == entry;
        });
        struct stat open {};
        if (info.isEmpty()) {
            // Not to be read, or closed meanwhile: an open file that went holds nothing.
            if (::lstat(link.constData(), &open) == 0 || errno != ENOENT)
                holds = Holds::Unknown;
            continue;
        }
        if (!locked)
            continue;
        const int failed = ::stat(link.constData(), &open) == 0 ? 0 : errno;
        if (failed == 0 && sameFile(open, file)) {
            holds = Holds::Yes;
            break;
        }
        if (failed != 0 && failed != ENOENT)
            holds = Holds::Unknown;
    }
    ::closedir(dir);
    return holds;
}

// The process that holds an flock on the file at path: its pid; 0 when it is held by one that
// cannot be named (out of sight, or the taker has ended and left the lock to another that shares
// the open file); -1 when nobody is shown holding that very file; -2 when the lock table cannot be
// read. The table names the process that took a lock, under numbers that may be another file's
// too: a process is named where its open files show that it holds the file, or where this user may
// not look at them and the table's numbers are that file's alone.
long long lockHolder(const QByteArray &path, const struct stat &file)
{
    const QList<Row> table = tableRows(QStringLiteral("/proc/locks"));
    if (table.isEmpty() && !QFile::exists(QStringLiteral("/proc/locks")))
        return -2;
    const TableKey key = tableKey(path, file);
    long long holder = -1, unseen = -1;
    // "1: FLOCK  ADVISORY  WRITE 4711 08:01:131090 0 EOF"; waiters read "1: -> FLOCK ...".
    for (const Row &words : table) {
        if (words.size() < 6 || words.at(1) != "FLOCK" || words.at(5) != key.entry)
            continue;
        const long long pid = words.at(4).toLongLong();
        const Holds holds = pid > 0 ? holdsFile(pid, file, key.entry) : Holds::Unknown;
        if (holds == Holds::Yes)
            holder = std::max(holder, pid);
        else if (key.sole)
            unseen = std::max(unseen, holds == Holds::Unknown ? std::max(pid, 0LL) : 0LL);
    }
    return holder > 0 ? holder : unseen;
}

QString heldBy(const QByteArray &path, const struct stat &file)
{
    const long long pid = lockHolder(path, file);
    if (pid > 0)
        return QStringLiteral("another controller runs it (process %1)").arg(pid);
    return QStringLiteral("another controller runs it");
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

// Filesystems that may show owners and modes of their own choosing: FAT and exFAT keep none (every
// file shows the mount's uid= and masks); CIFS, NFS and FUSE views (bindfs, exfat-fuse) may keep
// them or set their own (uid=, root squashed, --force-user).
bool setsOwners(const QByteArray &folder)
{
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case FUSE_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// A lock file's place: its path, and files the station made beside it before (the node's saved
// files, the segments' key files).
struct LockPlace {
    unsigned node;
    QByteArray path;
    std::vector<QByteArray> madeBefore;
};

// How a lock file the controller makes in the place shows: its owner, and its mode where that is
// known (0: no access for group or others, as it is made; anyMode: the mode tells nothing).
struct Shown {
    uid_t owner = ::geteuid();
    mode_t mode = 0;
    bool anyMode = false;
};

// Where the filesystem keeps owners, as made: this user's. Where it may set them, as a probe file
// made there now shows. Where none can be made (full, read-only): with the owner that the files the
// station made there before show alike, if any; what such a filesystem shows of a mode then tells
// nothing sure (a card's folders and files, or files made with other modes, show other ones).
Shown shownWhenMade(const LockPlace &place)
{
    Shown shown;
    const QByteArray folder = place.path.left(place.path.lastIndexOf('/'));
    if (!setsOwners(folder))
        return shown;
    struct stat made {};
    if (madeHere(folder, &made) == 0) {
        shown.owner = made.st_uid;
        shown.mode = made.st_mode & 07777;
        return shown;
    }
    shown.anyMode = true;
    std::set<uid_t> owners;
    for (const QByteArray &file : place.madeBefore)
        if (::lstat(file.constData(), &made) == 0 && S_ISREG(made.st_mode))
            owners.insert(made.st_uid);
    if (owners.size() == 1)
        shown.owner = *owners.begin();
    return shown;
}

// What a file found in a lock file's place is. The controller only ever makes the file (0600) and
// never writes to it; a file as it makes it is empty, and either this user's with no access for
// group or others (0600, or less where a controller made it under a tighter umask before, or
// where the filesystem keeps no mode it is given), or shows what a file made there shows. So, in
// this order:
enum class Found {
    NotAFile,     // a link, FIFO, socket, folder or device: named and kept
    OthersHeld,   // another user's, held by a controller: that controller is named
    OthersFree,   // another user's that nobody holds: named, with how its owner removes it
    OthersUnseen, // another user's that this user may not open to ask whether it is held: the same
    Take,         // a file as the controller makes it, whatever other names it has: used
    HardLink,     // not as made, and with other names (of any file of this user): that name is named
    Content,      // not as made, with bytes in it: named and kept
    OpenToOthers, // not as made, with access for group or others: named and kept
};

Found judge(const LockPlace &place, const struct stat &found)
{
    if (!S_ISREG(found.st_mode))
        return Found::NotAFile;
    const Shown shown = shownWhenMade(place);
    const bool ours = found.st_uid == ::geteuid();
    const bool shownOurs = found.st_uid == shown.owner;
    if (!ours && !shownOurs) {
        // A file that the kernel lets a probe lock nobody holds, whatever the table shows; where this
        // user cannot open it to ask, the table tells, as far as it shows a holder of that very file.
        const int held = heldNow(place.path, found);
        return held == 1 || (held == -1 && lockHolder(place.path, found) >= 0) ? Found::OthersHeld
               : held == 0                                                     ? Found::OthersFree
                                                                               : Found::OthersUnseen;
    }
    const mode_t mode = found.st_mode & 07777;
    const bool asShown = (mode & 07077) == 0 || shown.anyMode || (shown.mode != 0 && mode == shown.mode);
    if (found.st_size == 0 && ((ours && (mode & 07077) == 0) || (shownOurs && asShown)))
        return Found::Take;
    if (found.st_nlink > 1)
        return Found::HardLink;
    return found.st_size != 0 ? Found::Content : Found::OpenToOthers;
}

// Why the file found is not used.
QString refusal(Found what, const LockPlace &place, const struct stat &found)
{
    const QString shown = QFile::decodeName(place.path);
    const QString owner = ownerName(found.st_uid);
    switch (what) {
    case Found::NotAFile:
        return QStringLiteral("its lock file %1 is %2 of %3, not a file the controller made; remove it%4")
            .arg(shown, station::files::kindOf(found.st_mode), owner,
                 found.st_uid == ::geteuid() ? QString() : QStringLiteral(" as %1").arg(owner));
    case Found::OthersHeld:
        return heldBy(place.path, found);
    case Found::OthersFree:
    case Found::OthersUnseen:
        // Removed by hand, it would leave what that user's run left beside it to nobody.
        return QStringLiteral("its lock file %1 belongs to %2; %3%4")
            .arg(shown, owner,
                 what == Found::OthersFree ? QStringLiteral("no controller holds it: ")
                                           : QStringLiteral("if no controller runs the node, "),
                 NodeRecord::leftBy(place.node, found.st_uid)
                     ? NodeRecord::clearedBy(found.st_uid)
                     : QStringLiteral("remove it as %1 (rm %2)").arg(owner, shown));
    case Found::HardLink:
        return QStringLiteral("its lock file %1 is a hard link (one of %2 names of a file of %3); remove that name (rm %1)")
            .arg(shown)
            .arg(static_cast<qulonglong>(found.st_nlink))
            .arg(owner);
    case Found::Content:
    case Found::OpenToOthers: {
        const QString which = what == Found::Content
                                  ? QStringLiteral("with %1 bytes in it").arg(static_cast<qlonglong>(found.st_size))
                                  : QStringLiteral("with mode %1").arg(found.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return QStringLiteral("its lock file %1 is a file of %2 %3, not a file the controller made; remove it (rm %1)")
            .arg(shown, owner, which);
    }
    case Found::Take:
        break;
    }
    return QString();
}

// Takes the lock file of the place, or says why not in *why: made here with O_EXCL, or found and
// judged. A file that cannot be made leaves *why empty and the system's reason in *notMade.
int takeLockFile(const LockPlace &place, QString *why, int *notMade)
{
    const QByteArray &path = place.path;
    // 0600: no other user can open it, so none can hold it and keep the node from starting.
    int failed = 0; // the system's reason a file could not be made
    const auto make = [&](bool *made) {
        const int fd = ::open(path.constData(), kLockOpen | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST)
            failed = station::files::whyNotWritten(errno, path.left(path.lastIndexOf('/')));
        *made = fd >= 0;
        // Whatever the umask: the next start opens what a kill left.
        if (fd >= 0)
            station::files::keepOwnerAccess(fd);
        return fd;
    };
    // A name that lstat finds and open does not, twice: a FUSE filesystem that dropped the name of a
    // file removed while held, and keeps showing it until its cache expires (fusefat, full).
    struct stat unopened {};
    bool seenUnopened = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat named {};
        int fd = -1;
        bool made = false;
        if (::lstat(path.constData(), &named) != 0) {
            fd = errno == ENOENT ? make(&made) : (failed = errno, -1);
        } else {
            const Found found = judge(place, named);
            if (found != Found::Take) {
                *why = refusal(found, place, named);
                return -1;
            }
            // Never written: a file that a tighter umask left without read access is opened for writing.
            const bool readable = ::geteuid() == 0 || (named.st_mode & S_IRUSR) != 0 || (named.st_mode & S_IWUSR) == 0;
            fd = ::open(path.constData(), readable ? kLockOpen : (kLockOpen & ~O_ACCMODE) | O_WRONLY);
            if (fd < 0 && errno == ENOENT) {
                if (seenUnopened && sameFile(unopened, named))
                    fd = make(&made);
                seenUnopened = true;
                unopened = named;
            } else if (fd < 0 && errno != ELOOP) {
                *why = QStringLiteral("its lock file %1 cannot be opened (%2)")
                           .arg(QFile::decodeName(path), qt_error_string(errno));
                return -1;
            }
        }
        if (failed != 0) {
            *notMade = failed;
            return -1;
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
            *why = error == EWOULDBLOCK ? heldBy(path, opened)
                                        : QStringLiteral("its lock file %1 cannot be locked (%2)")
                                              .arg(QFile::decodeName(path), qt_error_string(error));
            return -1;
        }
        // A holder removes the name at its clean stop: a lock on a file that no longer bears the name
        // would let a second controller make and hold another.
        struct stat now {};
        if (::lstat(path.constData(), &now) == 0 && sameFile(now, opened))
            return fd;
        ::close(fd);
    }
    *why = QStringLiteral("its lock file %1 keeps being replaced; find what replaces it").arg(QFile::decodeName(path));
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

// The key files of the node's segments that this user made and that are still there (a kill leaves
// them): files the station surely made in the temp folder. A key file without such a segment may be
// anyone's.
std::vector<QByteArray> keyFiles(unsigned node)
{
    const SegmentTable segments = segmentTable();
    Pelmora names(node);
    names.InitStructTVAMSharedMemory();
    std::vector<QByteArray> files;
    QSharedMemory key;
    for (const TShMPointer &d : names.dataAreas) {
        key.setKey(QString::fromLatin1(d.key));
        Segment found;
        if (findKey(segments, key.nativeKey(), &found) && found.madeBy == ::geteuid())
            files.push_back(QFile::encodeName(key.nativeKey()));
    }
    return files;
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
        // EPERM where this user may write VamData/ is the filesystem's own refusal (fusefat's, for a
        // card or a root folder that is full), not a missing right.
        const QByteArray data = QFile::encodeName(station::paths::below(programDir, station::paths::dataFolder()));
        const bool mayWriteData = ::faccessat(AT_FDCWD, data.constData(), W_OK, AT_EACCESS) == 0;
        if ((notMade == EACCES || (notMade == EPERM && !mayWriteData)) &&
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
    temp_.fd = takeLockFile(LockPlace{node, temp_.path, keyFiles(node)}, &why, &notMade);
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
    const QByteArray folder = QFile::encodeName(nodeFolder());
    files_.path = folder + ".lock";
    LockPlace place{node_, files_.path, {}};
    for (const auto &saved : folderState(folder))
        place.madeBefore.push_back(folder + '/' + saved.first);
    return takeLockFile(place, why, notMade);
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

} // namespace nodecheck
