#include "noderecord.h"

#include "nodefiles.h"
#include "systemtables.h"

#include <QFile>
#include <QList>
#include <QSharedMemory>

#include <cerrno>
#include <fcntl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nodecheck {

namespace {

constexpr const char *kKinds[2] = {"segment", "lock"};
constexpr qint64 kLargest = 64 * 1024;

QByteArray lockPath(const QByteArray &recordPath)
{
    return recordPath.left(recordPath.lastIndexOf('.')) + ".lock";
}

// This user's, or shown as the node's held lock file beside it shows: a filesystem that sets owners
// shows every file as its own choice.
bool shownAsOwn(const struct stat &file, const QByteArray &recordPath)
{
    if (file.st_uid == ::geteuid())
        return true;
    struct stat lock {};
    return ::lstat(lockPath(recordPath).constData(), &lock) == 0 && S_ISREG(lock.st_mode) &&
           lock.st_dev == file.st_dev && lock.st_uid == file.st_uid;
}

bool writtenHere(const struct stat &file, const QByteArray &recordPath)
{
    return S_ISREG(file.st_mode) && file.st_nlink == 1 && shownAsOwn(file, recordPath);
}

// This boot of the system, this IPC namespace and this node: ids and keys of another name others'
// objects, and so do another node's, whose keys may meet the node's.
QByteArray where(unsigned node)
{
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootId = boot.open(QIODevice::ReadOnly) ? boot.readAll().trimmed() : QByteArray("-");
    struct stat ns {};
    const QByteArray space = ::stat("/proc/self/ns/ipc", &ns) == 0
                                 ? QByteArray::number(static_cast<qulonglong>(ns.st_dev)) + ':' +
                                       QByteArray::number(static_cast<qulonglong>(ns.st_ino))
                                 : QByteArray("-");
    return "where " + bootId + ' ' + space + " node " + QByteArray::number(node);
}

// The whole content of an open file, when it is small enough to be a record.
bool readAll(int fd, QByteArray *text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buffer, static_cast<int>(n));
        if (text->size() > kLargest)
            return false;
    }
}

constexpr int kRecordOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the record for reading and writing, made where there is none: a crash leaves it to be
// read at the next start, whatever the umask.
int openToWrite(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | kRecordOpen, 0644);
    if (fd >= 0)
        station::files::keepOwnerAccess(fd);
    return fd;
}

// The node's key file for segment s of the kind, in the temp folder; empty where there is none.
QString keyFileOf(unsigned node, Ipc kind, unsigned s)
{
    const QString key = s < station::kAreaCount
                            ? QStringLiteral("SMNode%1Vam%2").arg(node).arg(s)
                            : QStringLiteral("SMNode%1Phsc%2").arg(node).arg(s - station::kAreaCount);
    const QString segmentFile = QSharedMemory(key).nativeKey();
    return kind == Ipc::Segment ? segmentFile : lockKeyFile(segmentFile);
}

QByteArray line(const Made &m)
{
    QByteArray text = QByteArray(kKinds[static_cast<int>(m.kind)]) + ' ' + QByteArray::number(m.s) + " 0x" +
                      QByteArray::number(static_cast<quint32>(m.key), 16) + ' ' + QByteArray::number(m.id);
    if (m.kind == Ipc::Segment)
        text += ' ' + QByteArray::number(m.made);
    return text + '\n';
}

} // namespace

NodeRecord::NodeRecord(unsigned node)
    : node_(node), path_(QFile::encodeName(tempFolder()) + "/SMNode" + QByteArray::number(node) + ".record")
{
}

key_t NodeRecord::keyNow(unsigned node, Ipc kind, unsigned s)
{
    const QString file = keyFileOf(node, kind, s);
    return file.isEmpty() ? -1 : ::ftok(QFile::encodeName(file).constData(), 'Q');
}

bool NodeRecord::leftBy(unsigned node, uid_t owner)
{
    struct stat st {};
    if (::lstat(NodeRecord(node).path_.constData(), &st) == 0 && st.st_uid == owner)
        return true;
    for (unsigned s = 0; s < kSegments; ++s)
        for (Ipc kind : {Ipc::Segment, Ipc::Lock}) {
            const QString file = keyFileOf(node, kind, s);
            if (!file.isEmpty() && ::lstat(QFile::encodeName(file).constData(), &st) == 0 && st.st_uid == owner)
                return true;
        }
    return false;
}

QString NodeRecord::clearedBy(uid_t owner)
{
    // Its record names what it made, which only that user's next run takes on; removed by hand, the
    // record would leave those objects to nobody.
    return QStringLiteral("have %1 start the node with the temp folder %2 and stop it, which takes on what %1's run "
                          "of it left there and removes it all")
        .arg(ownerName(owner), tempFolder());
}

bool NodeRecord::shownAsThisUsers(const struct stat &file) const { return shownAsOwn(file, path_); }

bool NodeRecord::names(Ipc kind, unsigned s, key_t key, int id) const
{
    for (const Made &m : made_)
        if (m.kind == kind && m.s == s && m.key == key && m.id == id && id >= 0)
            return true;
    return false;
}

bool NodeRecord::current(Ipc kind, unsigned s, Made *found) const
{
    const key_t key = keyNow(node_, kind, s);
    for (const Made &m : made_)
        if (m.kind == kind && m.s == s && m.key == key && key != -1) {
            *found = m;
            return true;
        }
    return false;
}

bool NodeRecord::ofSelf(Ipc kind, unsigned s, int id, Made *made)
{
    const uid_t self = ::geteuid();
    struct ipc_perm perm {};
    long long when = 0;
    if (kind == Ipc::Segment) {
        struct shmid_ds ds {};
        if (id < 0 || ::shmctl(id, IPC_STAT, &ds) != 0)
            return false;
        perm = ds.shm_perm;
        when = static_cast<long long>(ds.shm_ctime);
    } else {
        struct semid_ds ds {};
        if (id < 0 || ::semctl(id, 0, IPC_STAT, &ds) != 0)
            return false;
        perm = ds.sem_perm;
    }
    if (perm.cuid != self || perm.uid != self)
        return false;
    *made = Made{kind, s, perm.__key, id, when};
    return true;
}

bool NodeRecord::holds(const Made &made, long long *attached)
{
    Made now;
    if (!ofSelf(made.kind, made.s, made.id, &now) || now.key != made.key || now.made != made.made)
        return false;
    if (attached) {
        struct shmid_ds ds {};
        *attached = made.kind == Ipc::Segment && ::shmctl(made.id, IPC_STAT, &ds) == 0
                        ? static_cast<long long>(ds.shm_nattch)
                        : 0;
    }
    return true;
}

void NodeRecord::add(const Made &made)
{
    if (!names(made.kind, made.s, made.key, made.id))
        made_.push_back(made);
}

void NodeRecord::load()
{
    made_.clear();
    const int fd = ::open(path_.constData(), O_RDONLY | kRecordOpen);
    if (fd < 0)
        return;
    struct stat st {};
    QByteArray text;
    const bool read = ::fstat(fd, &st) == 0 && writtenHere(st, path_) &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && readAll(fd, &text);
    ::close(fd);
    QList<QByteArray> lines = text.split('\n');
    if (!read || lines.size() < 2 || lines.takeFirst() != where(node_))
        return;
    lines.removeLast(); // what follows the last line feed: nothing, or a line cut off
    // "segment 5 0x51012345 32769 1797566157" (kind, segment number, key, id, made) or "lock 5
    // 0x51012346 32770"; anything else, a line cut off included, is passed over.
    bool live = false;
    for (const QByteArray &row : lines) {
        const QList<QByteArray> w = row.simplified().split(' ');
        const int kind = w.isEmpty() ? -1 : w.at(0) == kKinds[0] ? 0 : w.at(0) == kKinds[1] ? 1 : -1;
        if (kind < 0 || w.size() != (kind == 0 ? 5 : 4))
            continue;
        bool okS = false, okKey = false, okId = false, okMade = kind != 0;
        const unsigned s = w.at(1).toUInt(&okS);
        const key_t key = static_cast<key_t>(w.at(2).toLongLong(&okKey, 0));
        const int id = w.at(3).toInt(&okId);
        const long long made = kind == 0 ? w.at(4).toLongLong(&okMade) : 0;
        if (!okS || !okKey || !okId || !okMade || s >= kSegments || id < 0)
            continue;
        const Made m{static_cast<Ipc>(kind), s, key, id, made};
        add(m);
        live = live || holds(m);
    }
    if (!live)
        made_.clear();
}

QString NodeRecord::make() const
{
    const QString shown = QFile::decodeName(path_);
    const int fd = openToWrite(path_);
    struct stat st {};
    const int error = fd < 0 ? errno : 0;
    const bool found = fd >= 0 ? ::fstat(fd, &st) == 0 : ::lstat(path_.constData(), &st) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!found)
        return folderFault(tempFolder(), error) + QStringLiteral("; so the node's record %1 cannot be made").arg(shown);
    if (writtenHere(st, path_))
        return QString(); // where it cannot be written (a read-only folder), nothing new is made either
    const bool others = !shownAsOwn(st, path_);
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && others)
        return QStringLiteral("its record %1 is a file of %2; %3").arg(shown, ownerName(st.st_uid), clearedBy(st.st_uid));
    const QString what = !S_ISREG(st.st_mode) ? station::files::kindOf(st.st_mode)
                         : st.st_nlink > 1   ? QStringLiteral("a hard link")
                                             : QStringLiteral("a file");
    return QStringLiteral("its record %1 is %2 of %3, not a file the controller made; remove it%4 (rm %1)")
        .arg(shown, what, ownerName(st.st_uid),
             others ? QStringLiteral(" as %1").arg(ownerName(st.st_uid)) : QString());
}

int NodeRecord::save() const
{
    QByteArray text = where(node_) + '\n';
    for (const Made &m : made_)
        text += line(m);
    // Written over in place, then cut to its length: the file was made before anything it names,
    // so it needs no new inode.
    int fd = openToWrite(path_);
    const int openError = fd < 0 ? errno : 0;
    if (fd < 0)
        fd = ::open(path_.constData(), O_RDONLY | kRecordOpen);
    if (fd < 0)
        return openError;
    struct stat st {};
    QByteArray was;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!writtenHere(st, path_))
        error = EPERM;
    else if (!readAll(fd, &was) || was != text) {
        if (openError != 0)
            error = openError; // a read-only folder keeps a record that says otherwise
        else if (::lseek(fd, 0, SEEK_SET) < 0)
            error = errno;
        else if ((error = station::files::writeAll(fd, text.constData(), static_cast<std::size_t>(text.size()))) == 0 &&
                 ::ftruncate(fd, text.size()) != 0)
            error = errno;
    }
    ::close(fd);
    return error;
}

int NodeRecord::append(const Made &made) const
{
    const int fd = ::open(path_.constData(), O_WRONLY | O_APPEND | kRecordOpen);
    if (fd < 0)
        return errno == ENOENT ? save() : errno; // removed meanwhile: made anew, whole
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!writtenHere(st, path_))
        error = EPERM;
    else {
        const QByteArray text = line(made);
        error = station::files::writeAll(fd, text.constData(), static_cast<std::size_t>(text.size()));
    }
    ::close(fd);
    return error;
}

QString NodeRecord::openToOthers() const
{
    struct stat st {};
    if (::lstat(path_.constData(), &st) != 0)
        return QString();
    const QString mode = QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("node %1: its record %2 can be written by other users (the filesystem shows it with "
                              "mode %3), so after a crash it counts as none and what the node made stays to nobody; "
                              "give it a temp folder whose files are this user's alone")
            .arg(node_)
            .arg(QFile::decodeName(path_), mode);
    // A filesystem that shows every file as one owner's: trusted as the lock file beside it is.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("node %1: its record %2 can be written by %3 (the filesystem shows it as a file of %3 "
                              "with mode %4), who can so steer what the node takes on after a crash; give it a temp "
                              "folder whose files are this user's alone")
            .arg(node_)
            .arg(QFile::decodeName(path_), ownerName(st.st_uid), mode);
    return QString();
}

void NodeRecord::remove() const
{
    struct stat st {};
    if (::lstat(path_.constData(), &st) == 0 && writtenHere(st, path_))
        ::unlink(path_.constData());
}

} // namespace nodecheck
