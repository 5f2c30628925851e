#include "loghandler.h"

#include "programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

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

        QFile file(strLogFileName);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line);
            file.write("\r\n", 2);
            file.close();
        }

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
