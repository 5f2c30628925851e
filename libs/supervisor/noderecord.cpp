#include "noderecord.h"

#include "nodefiles.h"
#include "systemtables.h"

#include <QFile>
#include <QList>
#include <QSharedMemory>

#include <cerrno>
#include <fcntl.h>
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

// Written by this user, or shown as the node's held lock file beside it shows: a filesystem that
// sets owners shows every file as its own choice.
bool writtenHere(const struct stat &file, const QByteArray &recordPath)
{
    if (!S_ISREG(file.st_mode) || file.st_nlink != 1)
        return false;
    if (file.st_uid == ::geteuid())
        return true;
    struct stat lock {};
    return ::lstat(lockPath(recordPath).constData(), &lock) == 0 && S_ISREG(lock.st_mode) &&
           lock.st_dev == file.st_dev && lock.st_uid == file.st_uid;
}

// This boot of the system and this IPC namespace: ids and keys of another name others' objects.
QByteArray where()
{
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    const QByteArray bootId = boot.open(QIODevice::ReadOnly) ? boot.readAll().trimmed() : QByteArray("-");
    struct stat ns {};
    const QByteArray space = ::stat("/proc/self/ns/ipc", &ns) == 0
                                 ? QByteArray::number(static_cast<qulonglong>(ns.st_dev)) + ':' +
                                       QByteArray::number(static_cast<qulonglong>(ns.st_ino))
                                 : QByteArray("-");
    return "where " + bootId + ' ' + space;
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

} // namespace

NodeRecord::NodeRecord(unsigned node)
    : node_(node), path_(QFile::encodeName(tempFolder()) + "/SMNode" + QByteArray::number(node) + ".record")
{
}

key_t NodeRecord::keyNow(unsigned node, Ipc kind, unsigned s)
{
    const QString key = s < station::kAreaCount
                            ? QStringLiteral("SMNode%1Vam%2").arg(node).arg(s)
                            : QStringLiteral("SMNode%1Phsc%2").arg(node).arg(s - station::kAreaCount);
    const QString segmentFile = QSharedMemory(key).nativeKey();
    const QString file = kind == Ipc::Segment ? segmentFile : lockKeyFile(segmentFile);
    return file.isEmpty() ? -1 : ::ftok(QFile::encodeName(file).constData(), 'Q');
}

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

void NodeRecord::add(const Made &made)
{
    if (!names(made.kind, made.s, made.key, made.id))
        made_.push_back(made);
}

void NodeRecord::load()
{
    made_.clear();
    sure_ = false;
    const int fd = ::open(path_.constData(), O_RDONLY | kRecordOpen);
    if (fd < 0)
        return;
    struct stat st {};
    QByteArray text;
    const bool read = ::fstat(fd, &st) == 0 && writtenHere(st, path_) && readAll(fd, &text);
    ::close(fd);
    QList<QByteArray> lines = text.split('\n');
    if (!read || lines.isEmpty() || lines.takeFirst() != where())
        return;
    sure_ = st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // "segment 5 0x51012345 32769": kind, segment number, key, id; anything else is passed over.
    for (const QByteArray &line : lines) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() != 4)
            continue;
        const int kind = w.at(0) == kKinds[0] ? 0 : w.at(0) == kKinds[1] ? 1 : -1;
        bool okS = false, okKey = false, okId = false;
        const unsigned s = w.at(1).toUInt(&okS);
        const key_t key = static_cast<key_t>(w.at(2).toLongLong(&okKey, 0));
        const int id = w.at(3).toInt(&okId);
        if (kind >= 0 && okS && okKey && okId && s < kSegments && id >= 0)
            add(Made{static_cast<Ipc>(kind), s, key, id});
    }
}

QString NodeRecord::make() const
{
    const QString shown = QFile::decodeName(path_);
    const int fd = ::open(path_.constData(), O_RDWR | O_CREAT | kRecordOpen, 0644);
    struct stat st {};
    const int error = fd < 0 ? errno : 0;
    const bool found = fd >= 0 ? ::fstat(fd, &st) == 0 : ::lstat(path_.constData(), &st) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!found)
        return folderFault(tempFolder(), error) + QStringLiteral("; so the node's record %1 cannot be made").arg(shown);
    if (writtenHere(st, path_))
        return QString(); // where it cannot be written (a read-only folder), nothing new is made either
    const QString what = !S_ISREG(st.st_mode) ? station::files::kindOf(st.st_mode)
                         : st.st_nlink > 1   ? QStringLiteral("a hard link")
                                             : QStringLiteral("a file");
    return QStringLiteral("its record %1 is %2 of %3, not a file the controller made; remove it (rm %1)")
        .arg(shown, what, ownerName(st.st_uid));
}

int NodeRecord::save() const
{
    QByteArray text = where() + '\n';
    for (const Made &m : made_)
        text += QByteArray(kKinds[static_cast<int>(m.kind)]) + ' ' + QByteArray::number(m.s) + " 0x" +
                QByteArray::number(static_cast<quint32>(m.key), 16) + ' ' + QByteArray::number(m.id) + '\n';
    // Rewritten in place: the file was made before anything it names, so it needs no new inode.
    int fd = ::open(path_.constData(), O_RDWR | O_CREAT | kRecordOpen, 0644);
    const int openError = fd < 0 ? errno : 0;
    if (fd < 0)
        fd = ::open(path_.constData(), O_RDONLY | kRecordOpen);
    struct stat st {};
    QByteArray was;
    int error = 0;
    if (fd < 0)
        return openError;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!writtenHere(st, path_))
        error = EPERM;
    else if (!readAll(fd, &was) || was != text) {
        if (openError != 0)
            error = openError; // a read-only folder keeps a record that says otherwise
        else if (::ftruncate(fd, 0) != 0)
            error = errno;
        else if (::lseek(fd, 0, SEEK_SET) < 0)
            error = errno;
        else
            error = station::files::writeAll(fd, text.constData(), static_cast<std::size_t>(text.size()));
    }
    ::close(fd);
    return error;
}

void NodeRecord::remove() const
{
    struct stat st {};
    if (::lstat(path_.constData(), &st) == 0 && writtenHere(st, path_))
        ::unlink(path_.constData());
}

} // namespace nodecheck
