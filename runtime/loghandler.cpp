#include "loghandler.h"

#include "nodefiles.h"
#include "programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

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
} // namespace

// Opened without blocking, so a FIFO without a reader in the file's place costs the file copy of
// the line, not the process; once open, the line is written as to any file.
void LogHandler::appendToFile(const QByteArray &bytes) const
{
    const int fd = ::open(QFile::encodeName(strLogFileName).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    station::files::writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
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
