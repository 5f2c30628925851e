#include "loghandler.h"

#include "nodefiles.h"
#include "programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Set while this thread is inside the handler: a message raised there (by the file code, say) goes
// to the console only, so the handler never waits on its own lock nor recurses.
thread_local bool tInsideHandler = false;

bool needsEscape(ushort c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Messages carry texts from outside the station (names from the string table, datagrams, file
// names): none may break its line or reach a terminal as a control. A backslash stays as it is:
// the station's own messages show a byte of a name that is not UTF-8 in the same \xNN form.
QString escapeControls(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!needsEscape(u))
            shown += c;
        else if (u == '\n')
            shown += QLatin1String("\\n");
        else if (u == '\r')
            shown += QLatin1String("\\r");
        else if (u == '\t')
            shown += QLatin1String("\\t");
        else if (u <= 0xff)
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
    return shown;
}

QByteArray formatLine(QtMsgType type, const QString &text)
{
    return QStringLiteral("%1 [%2]:   %3")
        .arg(LogHandler::levelName(type),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), escapeControls(text))
        .toUtf8();
}

QByteArray missedLine(qint64 missed, const char *why)
{
    return formatLine(QtWarningMsg, QStringLiteral("%1 %2 missing here: %3")
                                        .arg(missed)
                                        .arg(missed == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                                        .arg(QLatin1String(why)));
}

QByteArray consoleMissedLine(qint64 missed)
{
    return missed > 0 ? missedLine(missed, "the console could not take more at the time") + '\n' : QByteArray();
}

// Whether a pipe at fd may cut a write of size bytes: it keeps bytes in pages that earlier writes
// may have left part empty, so its free bytes do not tell; only an empty one surely takes it.
// False for any other kind of file, which is simply tried.
bool pipeMayCut(int fd, qint64 size)
{
    const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
    int unread = 0;
    if (capacity <= 0 || ::ioctl(fd, FIONREAD, &unread) != 0)
        return false;
    return unread > 0 || size > capacity;
}

// The byte that what is written next to the console follows: the last one that a plug-in's printf
// left in the stream's buffer, which goes out first (glibc keeps the write pointer in the open);
// else, for a file, the one before where the next write lands, whoever wrote it (a plug-in that
// flushed its own printf). EOF when neither tells.
int lastBefore(std::FILE *stream)
{
    ::flockfile(stream);
    int last = __fpending(stream) > 0 ? static_cast<unsigned char>(stream->_IO_write_ptr[-1]) : EOF;
    ::funlockfile(stream);
    const int fd = ::fileno(stream);
    struct stat st {};
    if (last != EOF || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return last;
    const int flags = ::fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at <= 0)
        return last;
    // A console opened with > or >> cannot be read through its own descriptor.
    const int reader = ::open(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                              O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat read {};
    unsigned char byte = 0;
    if (reader >= 0 && ::fstat(reader, &read) == 0 && read.st_dev == st.st_dev && read.st_ino == st.st_ino &&
        ::pread(reader, &byte, 1, at - 1) == 1)
        last = byte;
    if (reader >= 0)
        ::close(reader);
    return last;
}
} // namespace

std::size_t writeToConsole(std::FILE *console, const QByteArray &bytes)
{
    std::fflush(console); // what a plug-in left in the stream's buffer goes first
    const int fd = ::fileno(console);
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t done = 0;
    while (done < size) {
        std::size_t n = 0;
        const int error = station::files::writeAll(fd, bytes.constData() + done, size - done, &n);
        done += n;
        if (error != EAGAIN && error != EWOULDBLOCK)
            break;
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
    }
    return done;
}

LogHandler::LogHandler(const QString &dir, std::FILE *console)
    : strLogFileName(station::paths::below(dir, station::paths::logFile())),
      strLogFileName_old(station::paths::below(dir, station::paths::oldLogFile())),
      console_(console)
{
    // A signal never lands on the writer: a stop signal belongs to the main thread.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    writerRunning_ = ::pthread_create(&consoleWriter_, nullptr, &LogHandler::writerEntry, this) == 0;
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void *LogHandler::writerEntry(void *self)
{
    static_cast<LogHandler *>(self)->writeConsole();
    return nullptr;
}

LogHandler::~LogHandler() { closeConsole(); }

QString LogHandler::levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DebugMsg");
    case QtWarningMsg: return QStringLiteral("WarningMsg");
    case QtCriticalMsg: return QStringLiteral("CriticalMsg");
    case QtFatalMsg: return QStringLiteral("FatalMsg");
    case QtInfoMsg: return QStringLiteral("InfoMsg");
    }
    return QString();
}

// Held for the writer, never waited on but by a fatal line: while the console holds kConsoleBytes,
// lines are left out of it, and the first one it holds again says how many. A fatal line waits for
// room, and then until the console has it.
void LogHandler::toConsole(const QByteArray &bytes, std::optional<Clock::time_point> until)
{
    std::unique_lock<std::mutex> lock(consoleMutex_);
    if (!writerRunning_) {
        give(bytes);
        return;
    }
    const QByteArray note = consoleMissedLine(consoleMissed_);
    // A fatal line larger than the whole buffer waits for an empty one.
    const bool alone = until && note.size() + bytes.size() > kConsoleBytes;
    const auto fits = [&] {
        return alone ? consoleWritten()
                     : qint64(consoleHeld_.size()) + consoleWriting_ + note.size() + bytes.size() <= kConsoleBytes;
    };
    if (until)
        consoleChanged_.wait_until(lock, *until, [&] { return consoleClosed_ || fits(); });
    if (consoleClosed_)
        return;
    if (!fits()) {
        if (bytes.endsWith('\n')) // a rotation's size print is no line
            ++consoleMissed_;
        return;
    }
    consoleMissed_ = 0;
    give(note + bytes);
    if (!until)
        return;
    consoleChanged_.wait_until(lock, *until, [this] { return consoleWritten(); });
    // The process ends with this line: no other thread's line may follow it.
    consoleClosed_ = true;
    consoleChanged_.notify_all();
}

// Under consoleMutex_: to the writer, or in place without one.
void LogHandler::give(const QByteArray &bytes)
{
    if (consoleClosed_ || bytes.isEmpty())
        return;
    if (!writerRunning_) {
        const QByteArray unit = consoleCut_ ? '\n' + bytes : bytes;
        wrote(unit, writeToConsole(console_, unit));
        return;
    }
    consoleHeld_ += bytes;
    consoleChanged_.notify_all();
}

// Under consoleMutex_: what the console took of bytes. A line it took in part is cut short, and the
// next one starts on a line of its own.
void LogHandler::wrote(const QByteArray &bytes, std::size_t done)
{
    if (done == 0)
        return;
    consoleEndsLine_ = bytes.at(static_cast<int>(done) - 1) == '\n';
    consoleCut_ = done < static_cast<std::size_t>(bytes.size());
}

// The writer thread: plain blocking writes, in the order the lines were handled.
void LogHandler::writeConsole()
{
    std::unique_lock<std::mutex> lock(consoleMutex_);
    for (;;) {
        consoleChanged_.wait(lock, [this] { return !consoleHeld_.isEmpty() || consoleClosed_; });
        if (consoleHeld_.isEmpty())
            return;
        QByteArray bytes;
        bytes.swap(consoleHeld_);
        if (consoleCut_)
            bytes.prepend('\n');
        consoleWriting_ = bytes.size();
        lock.unlock();
        const std::size_t done = writeToConsole(console_, bytes);
        lock.lock();
        wrote(bytes, done);
        consoleWriting_ = 0;
        consoleChanged_.notify_all();
    }
}

bool LogHandler::consoleWritten() const { return consoleHeld_.isEmpty() && consoleWriting_ == 0; }

void LogHandler::flushConsole()
{
    std::unique_lock<std::mutex> lock(consoleMutex_);
    consoleChanged_.wait(lock, [this] { return consoleWritten(); });
}

void LogHandler::closeConsole()
{
    {
        std::unique_lock<std::mutex> lock(consoleMutex_);
        // How the console ends is known only once it has taken what it holds.
        consoleChanged_.wait(lock, [this] { return consoleClosed_ || consoleWritten(); });
        // Closed once already (its stream may be gone since), or by a fatal line: nothing follows.
        if (!consoleClosed_) {
            if (const int last = lastBefore(console_); last != EOF)
                consoleEndsLine_ = last == '\n';
            // Its last line, past the buffer's limit: nothing comes after it to carry the count.
            // What follows the console stands on a line of its own.
            QByteArray tail = consoleMissedLine(consoleMissed_);
            if (!consoleEndsLine_ && (consoleCut_ || tail.isEmpty()))
                tail.prepend('\n');
            consoleCut_ = false;
            give(tail);
            consoleClosed_ = true;
            consoleChanged_.notify_all();
        }
    }
    if (writerRunning_)
        ::pthread_join(consoleWriter_, nullptr);
    writerRunning_ = false;
}

// Whole or not at all; false when not. A regular file that took part of it (a full disk) is cut
// back. A pipe takes a line of up to PIPE_BUF whole or not at all; a longer one is offered only
// when the pipe is empty, so only another writer into the same pipe can see it cut, and the next
// line then starts on a line of its own.
bool LogHandler::writeWhole(int fd, const QByteArray &bytes)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const QByteArray unit = cut_ ? "\r\n" + bytes : bytes;
    if (!S_ISREG(st.st_mode) && unit.size() > PIPE_BUF && pipeMayCut(fd, unit.size()))
        return false;
    std::size_t n = 0;
    if (station::files::writeAll(fd, unit.constData(), static_cast<std::size_t>(unit.size()), &n) == 0) {
        cut_ = false;
        return true;
    }
    if (n > 0 && !(S_ISREG(st.st_mode) && ::ftruncate(fd, st.st_size) == 0))
        cut_ = true;
    return false;
}

// Opened and written without waiting: a FIFO whose reader is gone or stalls, or a full disk, costs
// the file its lines, never the station its cycle or its stop. The first line the file takes
// after missing some says how many.
void LogHandler::appendToFile(const QByteArray &line)
{
    const int fd = ::open(QFile::encodeName(strLogFileName).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        ++missed_;
        return;
    }
    if (missed_ > 0 &&
        writeWhole(fd, missedLine(missed_, "the log file could not take more at the time") + "\r\n"))
        missed_ = 0;
    if (missed_ > 0 || !writeWhole(fd, line))
        ++missed_;
    ::close(fd);
}

void LogHandler::handle(QtMsgType type, const QString &text)
{
    // The process ends as soon as a fatal message returns from here: its line must be on the
    // console by then.
    std::optional<Clock::time_point> until;
    if (type == QtFatalMsg)
        until = Clock::now() + kFatalConsoleWait;
    if (tInsideHandler) {
        toConsole(formatLine(type, text) + '\n', until);
        return;
    }
    tInsideHandler = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Timed under the lock: a thread that waited for it must not write an earlier second after
        // a later one.
        const QByteArray line = formatLine(type, text);
        toConsole(line + '\n', until);

        appendToFile(line + "\r\n");

        if (++countLog > 10) {
            countLog = 0;
            const qint64 size = QFileInfo(strLogFileName).size();
            if (size >= kRotateBytes) {
                toConsole(QByteArray::number(size), std::nullopt);
                if (QFile::exists(strLogFileName_old))
                    QFile::remove(strLogFileName_old);
                QFile::rename(strLogFileName, strLogFileName_old);
            }
        }
    }
    tInsideHandler = false;
}

namespace {
// Never destroyed: a message logged while statics are destroyed still finds it.
LogHandler &stationLog()
{
    // Names fixed at the first message, from the application directory of that moment.
    static LogHandler &handler = *new LogHandler(QCoreApplication::applicationDirPath(), stdout);
    return handler;
}
} // namespace

void outputMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    stationLog().handle(type, text);
}

void closeLogConsole() { stationLog().closeConsole(); }
