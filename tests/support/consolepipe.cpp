/*
 * Holds both ends of a non-blocking pipe and gathers what is written into it, until the reader is
 * closed.
 */
#include "consolepipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace testing_support {

ConsolePipe::ConsolePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        reader_ = fds[0];
        writer_ = fds[1];
    }
}

ConsolePipe::~ConsolePipe()
{
    closeReader();
    if (writer_ >= 0)
        ::close(writer_);
}

QString ConsolePipe::path() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(writer_);
}

QByteArray ConsolePipe::read()
{
    char buffer[4096];
    ssize_t n;
    // While writer_ is open, a drained pipe fails with EAGAIN instead of blocking, which ends the
    // loop.
    while (reader_ >= 0 && (n = ::read(reader_, buffer, sizeof buffer)) > 0)
        text_.append(buffer, static_cast<int>(n));
    return text_;
}

void ConsolePipe::closeReader()
{
    if (reader_ >= 0)
        ::close(reader_);
    // The reset keeps the destructor from closing the descriptor twice.
    reader_ = -1;
}

} // namespace testing_support
