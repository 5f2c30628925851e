#include "loghandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        console = std::tmpfile();
        ASSERT_NE(console, nullptr);
    }
    void TearDown() override { std::fclose(console); }

    QByteArray consoleText(LogHandler &log)
    {
        log.flushConsole();
        std::fflush(console);
        std::rewind(console);
        QByteArray all;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0)
            all.append(buffer, static_cast<int>(n));
        return all;
    }
    QByteArray fileText(const char *name)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::FILE *console = nullptr;
};

const QString kMissedShape = QStringLiteral("(\\d+) lines? missing here: the %1 could not take more at the time");

// A console in a pipe that nobody reads until read() is called; end() closes the handler's console
// and returns all that came through it.
class PipeConsole {
public:
    PipeConsole()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0 || !(file = ::fdopen(fds_[1], "w")))
            throw std::runtime_error("no pipe for the console");
    }
    ~PipeConsole()
    {
        if (file)
            std::fclose(file);
        if (reader_.joinable())
            reader_.join();
        ::close(fds_[0]);
    }
    PipeConsole(const PipeConsole &) = delete;
    PipeConsole &operator=(const PipeConsole &) = delete;

    void read()
    {
        reader_ = std::thread([this] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
                text_.append(buffer, static_cast<int>(n));
        });
    }
    QByteArray end(LogHandler &log)
    {
        log.closeConsole();
        std::fclose(file);
        file = nullptr;
        reader_.join();
        return text_;
    }

    std::FILE *file = nullptr;

private:
    int fds_[2] = {-1, -1};
    std::thread reader_;
    QByteArray text_;
};

// The numbered lines of a stream (capture 2 of shape) and the counts of the lines that say how many
// are missing (capture 3), added up: every line must have the shape, and the numbers follow 0, 1, 2, ...
struct Tally {
    int written = 0;
    int missed = 0;
};
Tally tally(const QByteArray &stream, const QRegularExpression &shape)
{
    Tally t;
    for (const QByteArray &line : stream.chopped(1).split('\n')) {
        const QRegularExpressionMatch m = shape.match(QString::fromUtf8(line));
        EXPECT_TRUE(m.hasMatch()) << "not a whole line: " << line.left(120).toStdString();
        if (!m.hasMatch())
            break;
        if (!m.captured(2).isEmpty()) {
            EXPECT_EQ(m.captured(2).toInt(), t.written) << "lines out of order or lost in between";
            ++t.written;
        } else if (!m.captured(3).isEmpty()) {
            t.missed += m.captured(3).toInt();
        }
    }
    return t;
}

} // namespace

TEST_F(Log, LinesCarryLevelTimeAndTextOnBothOutputs)
{
    LogHandler log(dir.path(), console);
    struct Case {
        QtMsgType type;
        const char *level;
    };
    const Case cases[] = {{QtDebugMsg, "DebugMsg"}, {QtWarningMsg, "WarningMsg"}, {QtCriticalMsg, "CriticalMsg"},
                          {QtInfoMsg, "InfoMsg"}, {static_cast<QtMsgType>(7), ""}};
    for (const Case &c : cases)
        log.handle(c.type, QStringLiteral("hello 站点"));

    const QStringList fileLines = QString::fromUtf8(fileText("quillon_log.txt")).split(QStringLiteral("\r\n"));
    const QStringList consoleLines = QString::fromUtf8(consoleText(log)).split('\n');
    ASSERT_EQ(fileLines.size(), 6); // five lines, each ended by CR LF
    ASSERT_EQ(consoleLines.size(), 6);
    EXPECT_TRUE(fileLines.last().isEmpty());
    for (int i = 0; i < 5; ++i) {
        const QRegularExpression line(QStringLiteral("^%1 \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]:   hello 站点$")
                                          .arg(QString::fromLatin1(cases[i].level)));
        EXPECT_TRUE(line.match(fileLines[i]).hasMatch()) << fileLines[i].toStdString();
        EXPECT_EQ(fileLines[i], consoleLines[i]);
    }
    EXPECT_TRUE(fileLines[4].startsWith(QStringLiteral(" [")));
}

// Texts from outside the station (names, datagrams, file names) may hold anything: each message
// stays one line, with no byte that a terminal obeys.
TEST_F(Log, ControlCharactersAreEscaped)
{
    LogHandler log(dir.path(), console);
    struct Case {
        QString text;
        const char *shown;
    };
    const Case cases[] = {
        {QStringLiteral("db\nFAKE: Succeed to connect database."), "db\\nFAKE: Succeed to connect database."},
        {QStringLiteral("a\r\nb\tc"), "a\\r\\nb\\tc"},
        {QStringLiteral("\x1b[2J\x1b]0;title\x07 x"), "\\x1b[2J\\x1b]0;title\\x07 x"},
        {QString(QChar(0)) + QStringLiteral("\x7f") + QChar(0x9b) + QChar(0x85), "\\x00\\x7f\\x9b\\x85"},
        {QString(QChar(0x2028)) + QChar(0x2029), "\\u2028\\u2029"},
        {QStringLiteral("t\\xe9 C:\\new"), "t\\xe9 C:\\new"}, // as the station shows a byte that is not UTF-8
        {QStringLiteral("站点 Ünïcode é"), "站点 Ünïcode é"},
    };
    for (const Case &c : cases)
        log.handle(QtWarningMsg, c.text);

    const QByteArray file = fileText("quillon_log.txt");
    const QByteArray shownConsole = consoleText(log);
    const QList<QByteArray> fileLines = file.split('\n');
    const QList<QByteArray> consoleLines = shownConsole.split('\n');
    ASSERT_EQ(fileLines.size(), int(std::size(cases)) + 1) << file.toStdString();
    ASSERT_EQ(consoleLines.size(), int(std::size(cases)) + 1) << shownConsole.toStdString();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shown);
        const QByteArray expected = QByteArray(":   ") + cases[i].shown;
        EXPECT_TRUE(fileLines[int(i)].startsWith("WarningMsg ["));
        EXPECT_TRUE(fileLines[int(i)].endsWith(expected + '\r')) << fileLines[int(i)].toStdString();
        EXPECT_TRUE(consoleLines[int(i)].endsWith(expected)) << consoleLines[int(i)].toStdString();
    }
    for (const QByteArray &bytes : {file, shownConsole}) {
        const QByteArray outside = QByteArray(bytes).replace("\r\n", "").replace('\n', "");
        EXPECT_FALSE(std::any_of(outside.begin(), outside.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7f;
        }));
    }
}

TEST_F(Log, RotatesOnTheEleventhMessageOnceTheFileReachedOneMebibyte)
{
    {
        QFile big(dir.filePath(QStringLiteral("quillon_log.txt")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(LogHandler::kRotateBytes, 'x'));
    }
    LogHandler log(dir.path(), console);
    for (int i = 1; i <= 10; ++i)
        log.handle(QtDebugMsg, QStringLiteral("m%1").arg(i));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("quillon_log_old.txt"))));

    log.handle(QtDebugMsg, QStringLiteral("m11"));
    const QByteArray old = fileText("quillon_log_old.txt");
    EXPECT_TRUE(old.endsWith("m11\r\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("quillon_log.txt"))));

    log.handle(QtDebugMsg, QStringLiteral("m12"));
    // The size, without a line feed, and the next console line right after it.
    EXPECT_TRUE(consoleText(log).contains(QByteArray("m11\n") + QByteArray::number(old.size()) + "DebugMsg ["));
    EXPECT_TRUE(fileText("quillon_log.txt").endsWith("m12\r\n"));

    // Ten messages after a size test do not test; the eleventh does.
    {
        QFile grow(dir.filePath(QStringLiteral("quillon_log.txt")));
        ASSERT_TRUE(grow.open(QIODevice::Append));
        grow.write(QByteArray(LogHandler::kRotateBytes, 'y'));
    }
    for (int i = 13; i <= 21; ++i)
        log.handle(QtDebugMsg, QStringLiteral("m%1").arg(i));
    EXPECT_TRUE(fileText("quillon_log_old.txt").endsWith("m11\r\n"));
    log.handle(QtDebugMsg, QStringLiteral("m22"));
    EXPECT_TRUE(fileText("quillon_log_old.txt").endsWith("m22\r\n"));
}

// What main prints after the console, its exit code, stands on a line of its own, even after a
// rotation's size print or what a plug-in printed without a line feed and left in the stream's
// buffer; a console that ends on a line feed, or was given nothing, gets none more.
TEST_F(Log, AClosedConsoleEndsOnAWholeLine)
{
    struct Case {
        const char *name;
        int messages;
        bool rotates;       // on the last message
        const char *plugin; // printed after the last message, left in the buffer
        const char *end;
    };
    const Case cases[] = {{"a size print last", 11, true, "", "]:   m11\n%1\n"},
                          {"a line last", 11, false, "", "]:   m11\n"},
                          {"a plug-in's unfinished line last", 3, false, "plug", "]:   m3\nplug\n"},
                          {"a plug-in's whole line last", 3, false, "plug\n", "]:   m3\nplug\n"},
                          {"a plug-in's line after a size print", 11, true, "plug\n", "]:   m11\n%1plug\n"},
                          {"nothing given", 0, false, "", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile big(dir.filePath(QStringLiteral("quillon_log.txt")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        big.write(QByteArray(c.rotates ? LogHandler::kRotateBytes : 0, 'x'));
        big.close();
        ASSERT_EQ(::ftruncate(::fileno(console), 0), 0);
        std::rewind(console);

        LogHandler log(dir.path(), console);
        for (int i = 1; i <= c.messages; ++i)
            log.handle(QtDebugMsg, QStringLiteral("m%1").arg(i));
        log.flushConsole();
        std::fputs(c.plugin, console);
        log.closeConsole();
        const QByteArray text = consoleText(log);
        const QByteArray size = QByteArray::number(QFileInfo(dir.filePath(QStringLiteral("quillon_log_old.txt"))).size());
        EXPECT_TRUE(text.endsWith(QByteArray(c.end).replace("%1", size))) << text.right(100).toStdString();
        EXPECT_EQ(text.isEmpty(), c.messages == 0);
    }
}

// A console that is a file opened as a shell opens it (> or >>, for writing only): what a plug-in
// printed without a line feed and wrote out itself is followed by one all the same.
TEST_F(Log, AFileConsoleEndsOnAWholeLineAfterAPrintThePluginFlushed)
{
    for (const char *opened : {"w", "a"}) {
        SCOPED_TRACE(opened);
        const QString path = dir.filePath(QStringLiteral("console-%1.txt").arg(QLatin1String(opened)));
        std::FILE *file = std::fopen(QFile::encodeName(path).constData(), opened);
        ASSERT_NE(file, nullptr);
        {
            LogHandler log(dir.path(), file);
            log.handle(QtDebugMsg, QStringLiteral("m1"));
            log.flushConsole();
            std::fputs("progress 50%", file);
            std::fflush(file);
            log.closeConsole();
        }
        std::fclose(file);
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        EXPECT_TRUE(text.endsWith("]:   m1\nprogress 50%\n")) << text.toStdString();
    }
}

TEST_F(Log, AFileThatCannotBeWrittenCostsOnlyTheFileLine)
{
    LogHandler log(dir.filePath(QStringLiteral("missing/folder")), console);
    log.handle(QtWarningMsg, QStringLiteral("still shown"));
    EXPECT_TRUE(consoleText(log).endsWith("]:   still shown\n"));
}

TEST_F(Log, LinesOfManyThreadsStandInTimeOrderAcrossSecondBoundaries)
{
    LogHandler log(dir.path(), console);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!stop.load())
                log.handle(QtDebugMsg, QStringLiteral("tick"));
        });
    // A thread that timed its line before waiting for the lock shows only where a second ends.
    const auto second = [] { return QDateTime::currentDateTime().toString(QStringLiteral("ss")); };
    QString last = second();
    for (int boundaries = 0; boundaries < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const QString now = second();
        if (now != last) {
            last = now;
            ++boundaries;
        }
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();

    // Rotation may have moved the earlier lines into the old generation.
    const QList<QByteArray> lines = (fileText("quillon_log_old.txt") + fileText("quillon_log.txt")).split('\n');
    ASSERT_GT(lines.size(), 100);
    QByteArray previous;
    int outOfOrder = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QByteArray time = line.mid(line.indexOf('[') + 1, 19);
        if (time < previous && ++outOfOrder <= 3)
            ADD_FAILURE() << time.toStdString() << " after " << previous.toStdString();
        previous = std::max(previous, time);
    }
    EXPECT_EQ(outOfOrder, 0);
}

// A FIFO whose reader holds it open and reads nothing: a line that does not fit is left out of it
// at once, a long one (past PIPE_BUF) never in half, and the first line it takes again says how
// many it missed.
TEST_F(Log, AStalledFifoMissesWholeLinesAndIsToldHowMany)
{
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("quillon_log.txt")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto drain = [reader] {
        QByteArray all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<int>(n));
        return all;
    };
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // Lines past PIPE_BUF, of lengths that leave the pipe's pages part empty: a writer that trusted
    // the pipe's free bytes would see some cut.
    const auto longText = [](int k) { return QString(PIPE_BUF + 1000 * (k % 7), QLatin1Char('L')); };

    LogHandler log(dir.path(), console);
    int handled = 0;
    // Short lines alone fill it twice over: the first it misses are short ones.
    for (qint64 sent = 0; sent < 2 * capacity; ++handled) {
        const bool isLong = handled % 5 == 4;
        const QString text = isLong ? longText(handled) : QStringLiteral("short %1 ").arg(handled) + QString(200, 's');
        log.handle(QtDebugMsg, text);
        sent += isLong ? 0 : text.size();
    }
    QByteArray stream = drain();
    log.handle(QtDebugMsg, QStringLiteral("after"));
    stream += drain();
    ::close(reader);

    ASSERT_TRUE(stream.endsWith("\r\n"));
    const QList<QByteArray> lines = stream.chopped(1).split('\n');
    const QRegularExpression shape(QStringLiteral("^(DebugMsg|WarningMsg) \\[[^\\]]+\\]:   (short \\d+ s+|L{%1,}|after|%2"
                                                  ")\r$")
                                       .arg(PIPE_BUF)
                                       .arg(kMissedShape.arg(QStringLiteral("log file"))));
    int written = 0;
    int missed = 0;
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch m = shape.match(QString::fromUtf8(line));
        ASSERT_TRUE(m.hasMatch()) << "not a whole line: " << line.left(120).toStdString();
        if (!m.captured(3).isEmpty())
            missed += m.captured(3).toInt();
        else if (m.captured(2) != QLatin1String("after"))
            ++written;
    }
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.last().contains("]:   after\r"));
    EXPECT_TRUE(lines[lines.size() - 2].contains(" lines missing here: ")) << lines[lines.size() - 2].left(120).toStdString();
    EXPECT_GT(missed, 0);
    EXPECT_EQ(written + missed, handled);
    EXPECT_EQ(consoleText(log).count('\n'), handled + 1); // the console has every line
}

// A console pipe that nobody reads for a while: handle() never waits for it. Once read, it has
// every line its buffer could hold, in order, and then how many it missed: before the next line,
// or as its last line when the console ends there.
TEST_F(Log, AStalledConsoleHoldsNoCallerUp)
{
    struct Case {
        const char *name;
        qint64 bytes;   // logged while nobody reads
        bool lineAfter; // a line once it is read again; else the console ends there
    };
    const qint64 past = LogHandler::kConsoleBytes + 256 * 1024;
    const Case cases[] = {{"a short stall", 256 * 1024, true},
                          {"a long stall", past, true},
                          {"a long stall until the end", past, false}};
    const QString text = QStringLiteral(" ") + QString(1000, QLatin1Char('c'));
    // The rotation cannot take place, so once the file has 1 MiB its size is printed every eleventh
    // message: a print left out of a full console is no line, and the counts leave it out.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("quillon_log_old.txt/kept")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PipeConsole pipe;
        LogHandler log(dir.path(), pipe.file);
        int handled = 0;
        std::atomic<bool> done{false};
        std::thread logger([&] {
            for (qint64 sent = 0; sent < c.bytes; sent += text.size())
                log.handle(QtDebugMsg, QString::number(handled++) + text);
            done = true;
        });
        for (int waited = 0; !done && waited < 3000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool heldUp = !done;
        // Read while the logger may still be held (the old kind of console): it then ends.
        pipe.read();
        logger.join();
        if (c.lineAfter) {
            // Once the reader has taken what the console held, the next line has room.
            log.flushConsole();
            log.handle(QtDebugMsg, QStringLiteral("after"));
        }
        const QByteArray stream = pipe.end(log);
        EXPECT_FALSE(heldUp) << "handle() waited for the console";

        // A rotation's size print stands before a line, without a line feed.
        const QRegularExpression shape(QStringLiteral("^\\d*(DebugMsg|WarningMsg) \\[[^\\]]+\\]:   "
                                                      "(?:(\\d+) c{1000}|after|%1)$")
                                           .arg(kMissedShape.arg(QStringLiteral("console"))));
        const auto [written, missed] = tally(stream, shape);
        EXPECT_EQ(written + missed, handled);
        if (c.bytes < LogHandler::kConsoleBytes)
            EXPECT_EQ(missed, 0);
        else
            EXPECT_GT(missed, 0);
        EXPECT_TRUE(stream.endsWith(c.lineAfter ? "]:   after\n" : " could not take more at the time\n"))
            << stream.right(200).toStdString();
    }
}

// A fatal message ends the process as soon as it is handled: its line waits for room in a full
// console and for the writer to write it, but a reader that stays stalled holds it up only a while
// (the file has the line anyway).
TEST_F(Log, AFatalLineWaitsForTheConsoleOnlyAWhile)
{
    struct Case {
        const char *name;
        qint64 bytes;    // logged before it while nobody reads
        bool readsAgain; // once the fatal message comes; else only after it was handled
        int reasonBytes;
    };
    // Longer than the lines before it: what a full console has left does not take it.
    const Case cases[] = {
        {"a full console whose reader reads again", LogHandler::kConsoleBytes + 256 * 1024, true, 2000},
        {"a reader that stays stalled", 256 * 1024, false, 2000},
        {"a reason larger than the whole console", 256 * 1024, true, LogHandler::kConsoleBytes + 1}};
    const QString text(1000, QLatin1Char('c'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString reason = QStringLiteral("the reason ") + QString(c.reasonBytes, QLatin1Char('r'));
        PipeConsole pipe;
        LogHandler log(dir.path(), pipe.file);
        for (qint64 sent = 0; sent < c.bytes; sent += text.size())
            log.handle(QtDebugMsg, text);
        if (c.readsAgain)
            pipe.read();
        log.handle(QtFatalMsg, reason);
        // Another thread's line, logged before the process ends, must not hide the reason.
        log.handle(QtWarningMsg, QStringLiteral("later"));
        if (!c.readsAgain)
            pipe.read();
        const QByteArray stream = pipe.end(log);

        ASSERT_TRUE(stream.endsWith("]:   " + reason.toUtf8() + '\n')) << stream.right(200).toStdString();
        const QList<QByteArray> lines = stream.split('\n');
        EXPECT_TRUE(lines[lines.size() - 2].startsWith("FatalMsg ["));
        // Lines left out while it was full are counted right before it.
        EXPECT_EQ(lines[lines.size() - 3].endsWith(" could not take more at the time"),
                  c.readsAgain && c.bytes > LogHandler::kConsoleBytes);
    }
}

// A console that takes only part of a line (a full disk, a file-size limit): the next line starts on
// a line of its own, and so does what follows the console, the exit code.
TEST_F(Log, ALineTheConsoleTookInPartIsFollowedOnALineOfItsOwn)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    const auto limitAt = [&](rlim_t bytes) {
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    };
    LogHandler log(dir.path(), console);
    const QString text(60, QLatin1Char('t'));
    if (!limitAt(120)) {
        std::signal(SIGXFSZ, savedSignal);
        GTEST_SKIP() << "no file-size limit can be set here";
    }
    log.handle(QtDebugMsg, QStringLiteral("one ") + text);
    log.handle(QtDebugMsg, QStringLiteral("two ") + text); // taken in part
    log.flushConsole();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    log.handle(QtDebugMsg, QStringLiteral("three"));
    log.flushConsole();
    ASSERT_TRUE(limitAt(static_cast<rlim_t>(::lseek(::fileno(console), 0, SEEK_END)) + 30));
    log.handle(QtDebugMsg, QStringLiteral("four ") + text); // taken in part, and the last
    log.flushConsole();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    log.closeConsole();

    const QList<QByteArray> lines = consoleText(log).split('\n');
    ASSERT_EQ(lines.size(), 5) << consoleText(log).toStdString();
    EXPECT_TRUE(lines[0].endsWith("]:   one " + text.toUtf8()));
    EXPECT_TRUE(lines[1].startsWith("DebugMsg [") && lines[1].size() == 120 - lines[0].size() - 1);
    EXPECT_TRUE(lines[2].endsWith("]:   three"));
    EXPECT_TRUE(lines[3].startsWith("DebugMsg [") && !lines[3].endsWith(text.toUtf8()));
    EXPECT_EQ(lines[4], QByteArray()); // the console ends on a line feed
}

// A console that the launcher left non-blocking (a pipe set O_NONBLOCK) refuses writes while its
// reader is slow: it is waited on like any other, and loses no line.
TEST_F(Log, ANonBlockingConsoleIsWaitedOnAndLosesNothing)
{
    PipeConsole pipe;
    const int fd = ::fileno(pipe.file);
    ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    LogHandler log(dir.path(), pipe.file);
    constexpr int kLines = 3000; // far more than the pipe holds
    for (int i = 0; i < kLines; ++i)
        log.handle(QtDebugMsg, QString::number(i) + QString(100, QLatin1Char('x')));
    pipe.read();
    const QByteArray stream = pipe.end(log);
    const QRegularExpression shape(QStringLiteral("^(DebugMsg|WarningMsg) \\[[^\\]]+\\]:   (?:(\\d+)x+|%1)$")
                                       .arg(kMissedShape.arg(QStringLiteral("console"))));
    const auto [written, missed] = tally(stream, shape);
    EXPECT_EQ(written, kLines);
    EXPECT_EQ(missed, 0);
}

// A regular file that fills (here by a file-size limit; a full disk alike): a line it takes only in
// part is taken back, so it holds whole lines only, even if the process ends there; the first line
// it takes again says how many it missed.
TEST_F(Log, AFileThatFillsHoldsWholeLinesOnly)
{
    std::FILE *null = std::fopen("/dev/null", "w"); // a console the limit does not apply to
    ASSERT_NE(null, nullptr);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 5000;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
        std::signal(SIGXFSZ, savedSignal);
        std::fclose(null);
        GTEST_SKIP() << "no file-size limit can be set here";
    }
    constexpr int kLines = 100;
    LogHandler log(dir.path(), null);
    for (int i = 0; i < kLines; ++i)
        log.handle(QtDebugMsg, QString::number(i) + QString(i * 37 % 150, QLatin1Char('x')));
    const QByteArray full = fileText("quillon_log.txt"); // what a process ended here leaves
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    log.handle(QtDebugMsg, QStringLiteral("after"));
    const QByteArray after = fileText("quillon_log.txt");
    log.closeConsole();
    std::fclose(null);

    EXPECT_TRUE(full.endsWith("\r\n")) << "a line left in part: " << full.right(80).toStdString();
    EXPECT_EQ(after.indexOf(full), 0);
    const QRegularExpression shape(QStringLiteral("^(DebugMsg|WarningMsg) \\[[^\\]]+\\]:   (?:(\\d+)x*|after|%1"
                                                  ")\r$")
                                       .arg(kMissedShape.arg(QStringLiteral("log file"))));
    const auto [written, missed] = tally(after, shape);
    EXPECT_GT(missed, 0);
    EXPECT_EQ(written + missed, kLines);
    EXPECT_TRUE(after.endsWith("]:   after\r\n"));
}
