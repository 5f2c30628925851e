/*
 * Wraps POSIX file calls so that an entry's type and the system's error reach the caller as
 * values. A read opens the path first and then asks fstat about the descriptor, so the type check
 * and the bytes concern the same file. Repairing a mode is split in two: withOwnerAccess only
 * computes the mode, and keepOwnerAccess applies it to an open descriptor. No state is kept
 * between calls.
 */
#include "nodefiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace station::files {

namespace {

QString notRegular(unsigned mode) { return kindOf(mode) + QLatin1String(", not a regular file"); }

} // namespace

QString kindOf(unsigned mode)
{
    // The mask drops the permission bits: 0100644 becomes 0100000, a regular file.
    switch (mode & S_IFMT) {
    case S_IFREG: return QStringLiteral("a regular file");
    case S_IFLNK: return QStringLiteral("a link");
    case S_IFDIR: return QStringLiteral("a folder");
    case S_IFIFO: return QStringLiteral("a FIFO");
    case S_IFSOCK: return QStringLiteral("a socket");
    case S_IFCHR: return QStringLiteral("a character device");
    case S_IFBLK: return QStringLiteral("a block device");
    }
    return QStringLiteral("an entry of unknown kind");
}

int whyNotWritten(int error, const QByteArray &folder)
{
    struct statfs fs {};
    if (error != EPERM || ::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) != 0 ||
        ::statfs(folder.constData(), &fs) != 0)
        return error;
    // f_bavail leaves out the blocks reserved for root, so a disk can be full for other users
    // while f_bfree is still above 0.
    const auto blocksLeft = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    // A total of 0 means the filesystem keeps no such count, so its 0 free is not taken for full.
    const bool full = (fs.f_blocks != 0 && blocksLeft == 0) || (fs.f_files != 0 && fs.f_ffree == 0);
    return full ? ENOSPC : error;
}

mode_t withOwnerAccess(const struct stat &made)
{
    const mode_t owner = S_IRUSR | S_IWUSR | (S_ISDIR(made.st_mode) ? S_IXUSR : 0);
    if (made.st_uid != ::geteuid() || (made.st_mode & owner) == owner)
        return 0;
    // Only owner bits are added: a file made 0444 gets 0444 | 0600 = 0644. The mask keeps the
    // set-id and sticky bits and drops the file type.
    return (made.st_mode & 07777) | owner;
}

void keepOwnerAccess(int fd)
{
    struct stat made {};
    if (::fstat(fd, &made) == 0 && S_ISREG(made.st_mode))
        if (const mode_t mode = withOwnerAccess(made))
            ::fchmod(fd, mode);
}

ReadResult readStart(const QString &path, unsigned char *into, std::int64_t length)
{
    ReadResult result;
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a FIFO waits for a writer; a device could wait for its line.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because the stat below may overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return result; // no such file: that is a first start, or a node folder of another kind
        struct stat st {};
        // A socket cannot be opened at all (ENXIO); name it for what it is.
        result.fault = ::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) ? notRegular(st.st_mode)
                                                                                 : qt_error_string(error);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result.fault = qt_error_string(errno);
    } else if (!S_ISREG(st.st_mode)) {
        result.fault = notRegular(st.st_mode);
    } else {
        std::int64_t got = 0;
        while (got < length) {
            const ssize_t n = ::read(fd, into + got, static_cast<size_t>(length - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result.fault = qt_error_string(errno);
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        // A failed read leaves bytes at -1 even if into already holds some data. An empty file
        // gives 0, and a file shorter than length gives its own size.
        if (result.fault.isEmpty())
            result.bytes = got;
    }
    ::close(fd);
    return result;
}

int writeAll(int fd, const void *data, std::size_t length, std::size_t *written)
{
    const char *const start = static_cast<const char *>(data);
    const char *next = start;
    int error = 0;
    while (length > 0) {
        const ssize_t n = ::write(fd, next, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        next += n;
        length -= static_cast<std::size_t>(n);
    }
    // Set on failure too, so the caller can tell how much of the data went in before the error.
    if (written)
        *written = static_cast<std::size_t>(next - start);
    return error;
}

} // namespace station::files
