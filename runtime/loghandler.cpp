#include "loghandler.h"

#include "programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Set while this thread is inside the handler: a message raised there (by the file code, say) goes
// to the console only, so the handler never waits on its own lock nor recurses.
thread_local bool tInsideHandler = false;
} // namespace

LogHandler::LogHandler(const QString &dir, std::FILE *console)
    : strLogFileName(station::paths::below(dir, station::paths::logFile())),
      strLogFileName_old(station::paths::below(dir, station::paths::oldLogFile())),
      console_(console)
{
}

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

void LogHandler::writeConsole(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), console_);
    std::fputc('\n', console_);
    std::fflush(console_);
}

namespace {
QByteArray formatLine(QtMsgType type, const QString &text)
{
    return QStringLiteral("%1 [%2]:   %3")
        .arg(LogHandler::levelName(type),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), text)
        .toUtf8();
}

// What the file takes now, without waiting; the number of bytes it took.
std::size_t writeNow(int fd, const QByteArray &bytes)
{
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}
} // namespace

// Opened and written without waiting: a FIFO whose reader is gone or stalls costs the file its
// lines, never the station its cycle or its stop. A line cut short is finished before any other
// goes in, and the first line the file takes after missing some says how many.
void LogHandler::appendToFile(const QByteArray &line)
{
    const int fd = ::open(QFile::encodeName(strLogFileName).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        ++missed_;
        return;
    }
    if (!pending_.isEmpty())
        pending_.remove(0, static_cast<int>(writeNow(fd, pending_)));
    if (pending_.isEmpty() && missed_ > 0) {
        const QByteArray note =
            formatLine(QtWarningMsg, QStringLiteral("%1 %2 missing here: the log file could not take more at "
                                                    "the time (the console has every line)")
                                         .arg(missed_)
                                         .arg(missed_ == 1 ? QStringLiteral("line") : QStringLiteral("lines"))) +
            "\r\n";
        const std::size_t n = writeNow(fd, note);
        if (n > 0) {
            missed_ = 0;
            pending_ = note.mid(static_cast<int>(n));
        }
    }
    std::size_t n = 0;
    if (pending_.isEmpty() && missed_ == 0)
        n = writeNow(fd, line);
    if (n > 0)
        pending_ = line.mid(static_cast<int>(n));
    else
        ++missed_;
    ::close(fd);
}

void LogHandler::handle(QtMsgType type, const QString &text)
{
    if (tInsideHandler) {
        writeConsole(formatLine(type, text));
        return;
    }
    tInsideHandler = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Timed under the lock: a thread that waited for it must not write an earlier second after
        // a later one.
        const QByteArray line = formatLine(type, text);
        writeConsole(line);

        appendToFile(line + "\r\n");

        if (++countLog > 10) {
            countLog = 0;
            const qint64 size = QFileInfo(strLogFileName).size();
            if (size >= kRotateBytes) {
                std::fprintf(console_, "%lld", static_cast<long long>(size));
                std::fflush(console_);
                if (QFile::exists(strLogFileName_old))
                    QFile::remove(strLogFileName_old);
                QFile::rename(strLogFileName, strLogFileName_old);
            }
        }
    }
    tInsideHandler = false;
}

void outputMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Names fixed at the first message, from the application directory of that moment.
    static LogHandler handler(QCoreApplication::applicationDirPath(), stdout);
    handler.handle(type, text);
}
