// The process-wide log: every message, from any thread or plug-in, becomes one line on standard
// output and in "quillon_log.txt" of the program directory, which rotates to "quillon_log_old.txt".
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

class LogHandler {
public:
    // dir: the folder of the log files; console: where the copy of every line goes.
    LogHandler(const QString &dir, std::FILE *console);

    void handle(QtMsgType type, const QString &text);

    static QString levelName(QtMsgType type);
    static constexpr qint64 kRotateBytes = 1048576;

private:
    void writeConsole(const QByteArray &line);
    void appendToFile(const QByteArray &line);

    std::mutex mutex_;
    QString strLogFileName;
    QString strLogFileName_old;
    std::FILE *console_;
    int countLog = 0;
    QByteArray pending_; // the rest of a line the file took only in part
    qint64 missed_ = 0;  // lines the file could not take since its last one
};

// The handler installed with qInstallMessageHandler; its files live in the application directory.
void outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);
