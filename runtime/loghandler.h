// The process-wide log: every message, from any thread or plug-in, becomes one line on standard
// output and in "quillon_log.txt" of the program directory, which rotates to "quillon_log_old.txt".
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <pthread.h>

class LogHandler {
public:
    // dir: the folder of the log files; console: where the copy of every line goes.
    LogHandler(const QString &dir, std::FILE *console);
    // The console is given what it holds first.
    ~LogHandler();
    LogHandler(const LogHandler &) = delete;
    LogHandler &operator=(const LogHandler &) = delete;

    void handle(QtMsgType type, const QString &text);
    // Waits until the console has been given every line handled so far.
    void flushConsole();
    // The console is given what it holds, then how many lines it missed since its last one, and no
    // line after: those go to the file only. It ends on a line feed (unless it was given nothing),
    // so that what follows it stands on a line of its own.
    void closeConsole();

    static QString levelName(QtMsgType type);
    static constexpr qint64 kRotateBytes = 1048576;
    // What the console may hold while its reader stalls; lines past it are counted, not kept.
    static constexpr int kConsoleBytes = 4 << 20;
    // Qt ends the process as soon as a fatal message is handled; its line waits this long at most
    // for the console to take it. Any reader that reads at all takes a full buffer well within it;
    // a stalled one delays the end only this much, and the file has the line anyway.
    static constexpr std::chrono::seconds kFatalConsoleWait{5};

private:
    using Clock = std::chrono::steady_clock;
    // until: a fatal line waits, until then at most, for room and for the writer to write it.
    void toConsole(const QByteArray &bytes, std::optional<Clock::time_point> until);
    void give(const QByteArray &bytes);
    void wrote(const QByteArray &bytes, std::size_t done);
    bool consoleWritten() const;
    static void *writerEntry(void *self);
    void writeConsole();
    void appendToFile(const QByteArray &line);
    bool writeWhole(int fd, const QByteArray &bytes);

    std::mutex mutex_;
    QString strLogFileName;
    QString strLogFileName_old;
    int countLog = 0;
    qint64 missed_ = 0;  // lines the file could not take since its last one
    bool cut_ = false;   // a line was cut short in a pipe: the next one starts on a line of its own

    // Only the writer thread writes to the console, so only it can wait on a stalled reader.
    std::FILE *console_;
    std::mutex consoleMutex_;
    std::condition_variable consoleChanged_;
    QByteArray consoleHeld_;
    int consoleWriting_ = 0; // bytes the writer took and has not yet written
    qint64 consoleMissed_ = 0;
    bool consoleClosed_ = false;
    bool consoleEndsLine_ = true; // the last byte it took is a line feed, or it took none
    bool consoleCut_ = false;     // it refused the rest of a line
    // Without it (a process refused a thread), the console is written in place, as it must be.
    bool writerRunning_ = false;
    pthread_t consoleWriter_{};
};

// The handler installed with qInstallMessageHandler; its files live in the application directory.
void outputMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);
// Closes the console of outputMessage (see LogHandler::closeConsole).
void closeLogConsole();
// Writes bytes to a console whole, waiting for a reader that is slow, also on a descriptor that the
// launcher left non-blocking; returns how many went in, fewer when the console refused the rest (a
// full disk, a reader gone).
std::size_t writeToConsole(std::FILE *console, const QByteArray &bytes);
