#include "noderecord.h"

#include "nodefiles.h"
#include "systemtables.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nodecheck {

namespace {

constexpr const char *kKinds[2] = {"segment", "lock"};
constexpr qint64 kLargest = 64 * 1024;

// Written by this user, or shown as the node's held lock file beside it shows: a filesystem that
// sets owners shows every file as its own choice.
bool writtenHere(const struct stat &file, const QByteArray &lockPath)
{
    if (!S_ISREG(file.st_mode) || file.st_nlink != 1)
        return false;
    if (file.st_uid == ::geteuid())
        return true;
    struct stat lock {};
    return ::lstat(lockPath.constData(), &lock) == 0 && S_ISREG(lock.st_mode) && lock.st_dev == file.st_dev &&
           lock.st_uid == file.st_uid;
}

QByteArray lockPath(const QByteArray &recordPath)
{
    return recordPath.left(recordPath.lastIndexOf('.')) + ".lock";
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

} // namespace

NodeRecord::NodeRecord(unsigned node)
    : path_(QFile::encodeName(tempFolder()) + "/SMNode" + QByteArray::number(node) + ".record")
{
}

void NodeRecord::clear()
{
    for (auto &kind : made_)
        for (Made &m : kind)
            m = Made{};
}

bool NodeRecord::empty() const
{
    for (const auto &kind : made_)
        for (const Made &m : kind)
            if (m.id >= 0)
                return false;
    return true;
}

bool NodeRecord::names(Ipc kind, unsigned s, key_t key, int id) const
{
    if (s >= kSegments || id < 0)
        return false;
    const Made &m = entry(kind, s);
    return m.id == id && m.key == key;
}

void NodeRecord::load()
{
    clear();
    const int fd = ::open(path_.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    QByteArray text;
    const bool read = ::fstat(fd, &st) == 0 && writtenHere(st, lockPath(path_)) && readAll(fd, &text);
    ::close(fd);
    if (!read)
        return;
    // "segment 5 0x51012345 32769": kind, segment number, key, id; anything else is passed over.
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() != 4)
            continue;
        const int kind = w.at(0) == kKinds[0] ? 0 : w.at(0) == kKinds[1] ? 1 : -1;
        bool okS = false, okKey = false, okId = false;
        const unsigned s = w.at(1).toUInt(&okS);
        const key_t key = static_cast<key_t>(w.at(2).toLongLong(&okKey, 0));
        const int id = w.at(3).toInt(&okId);
        if (kind >= 0 && okS && okKey && okId && s < kSegments && id >= 0)
            made_[kind][s] = Made{key, id};
    }
}

int NodeRecord::save() const
{
    QByteArray text;
    for (int kind = 0; kind < 2; ++kind)
        for (unsigned s = 0; s < kSegments; ++s)
            if (made_[kind][s].id >= 0)
                text += QByteArray(kKinds[kind]) + ' ' + QByteArray::number(s) + " 0x" +
                        QByteArray::number(static_cast<quint32>(made_[kind][s].key), 16) + ' ' +
                        QByteArray::number(made_[kind][s].id) + '\n';
    // Rewritten in place: a temp folder without a free inode still takes the record of a node that
    // runs again on what it left.
    const int fd = ::open(path_.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    struct stat st {};
    QByteArray was;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!writtenHere(st, lockPath(path_)))
        error = EPERM;
    else if (!readAll(fd, &was) || was != text) {
        if (::ftruncate(fd, 0) != 0)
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
    if (::lstat(path_.constData(), &st) == 0 && writtenHere(st, lockPath(path_)))
        ::unlink(path_.constData());
}

} // namespace nodecheck
