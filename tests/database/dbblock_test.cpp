// The database block against a real MariaDB server: the rising edge of the command connects, each
// call while it is 1 sends one query, the falling edge closes; what reaches the server is read back
// from the server's general log.
#include "blockbench.h"
#include "logcapture.h"
#include "loghandler.h"
#include "testserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

using namespace station;

namespace {

constexpr unsigned kDatabaseBlock = 602;

// StringTable records that hold the names; the value column sits in the last record.
constexpr unsigned kDbRec = 1;
constexpr unsigned kTableRec = 2;
constexpr unsigned kKeyRec = 3;
constexpr unsigned kValueRec = 32768;

// Waits for an event that the server logs after the client has gone on (a quit, say).
long long settle(long long expected, const std::function<long long()> &count)
{
    QElapsedTimer t;
    t.start();
    long long n = count();
    while (n != expected && t.elapsed() < 5000) {
        QThread::msleep(20);
        n = count();
    }
    return n;
}

// A TCP port on 127.0.0.1 on which nothing listens.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

// Sets (or, with an empty value, unsets) a variable of the process until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), saved_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    QByteArray saved_;
    bool had_;
};

// Routes the process's messages through a log handler of the station's own while alive.
class StationLog {
public:
    StationLog(const QString &dir, std::FILE *console) : handler_(dir, console)
    {
        current() = &handler_;
        previous_ = qInstallMessageHandler(&forward);
    }
    ~StationLog()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    StationLog(const StationLog &) = delete;
    StationLog &operator=(const StationLog &) = delete;

private:
    static LogHandler *&current()
    {
        static LogHandler *handler = nullptr;
        return handler;
    }
    static void forward(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        current()->handle(type, text);
    }

    LogHandler handler_;
    QtMessageHandler previous_;
};

class DatabaseBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(server.start());
        secrets << qEnvironmentVariable("STATION_DB_PASSWORD");
        ASSERT_TRUE(bench.load(kDatabaseBlock));
        server.exec("CREATE TABLE " + server.database() +
                    ".vals (id INT PRIMARY KEY, num DOUBLE, txt VARCHAR(20), amount DECIMAL(7,2))");
        server.exec("INSERT INTO " + server.database() +
                    ".vals VALUES (7, 12.5, 'abc', 3.25), (8, NULL, '2.75', 1000)");
        setNames(bench);
    }

    void TearDown() override
    {
        for (const QString &text : log.texts()) {
            for (const QString &secret : secrets) {
                if (!secret.isEmpty()) {
                    EXPECT_FALSE(text.contains(secret)) << "password in the log: " << text.toStdString();
                }
            }
        }
        server.stop();
    }

    static void setName(BlockBench &b, unsigned record, const QByteArray &text)
    {
        unsigned char *r = b.area(StringTable) + (record - 1) * kStringRecordSize;
        std::memset(r, 0, kStringRecordSize);
        r[0] = static_cast<unsigned char>(text.size());
        std::memcpy(r + 1, text.constData(), static_cast<std::size_t>(text.size()));
    }
    void setNames(BlockBench &b)
    {
        setName(b, kDbRec, server.database().toUtf8());
        setName(b, kTableRec, "vals");
        setName(b, kKeyRec, "id");
        setName(b, kValueRec, "num");
    }

    // Reads column num of row 7 of vals; command 0.
    static Element reader(BlockBench &b, unsigned head = 10)
    {
        return b.element(head, kDatabaseBlock)
            .output(1, Kind::Real)
            .output(2, Kind::Int)
            .set(1, 0)
            .set(2, kDbRec)
            .set(3, kTableRec)
            .set(4, kKeyRec)
            .set(5, 7)
            .set(6, kValueRec);
    }

    void setValue(double v)
    {
        server.exec(QStringLiteral("UPDATE %1.vals SET num = %2 WHERE id = 7").arg(server.database()).arg(v));
    }

    LogCapture log;
    TestServer server;
    BlockBench bench;
    QStringList secrets;
};

TEST_F(DatabaseBlock, CommandZeroOneOneOneZeroConnectsOnceQueriesThreeTimesAndClosesOnce)
{
    Element e = reader(bench);
    struct Step {
        double cmd;
        double stored; // value of the row before the call
        double out1;
        long long connects, executes, quits;
    };
    const Step steps[] = {
        {0, 12.5, 0.0, 0, 0, 0},
        {1, 12.5, 12.5, 1, 1, 0},
        {1, 13.5, 13.5, 1, 2, 0},
        {1, 14.5, 14.5, 1, 3, 0},
        {0, 15.5, 14.5, 1, 3, 1},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Step &s = steps[i];
        setValue(s.stored);
        e.set(1, s.cmd).call(100);
        EXPECT_EQ(e.out(1), s.out1);
        EXPECT_EQ(e.out(2), 0);
        EXPECT_EQ(e.state(1), s.cmd);
        EXPECT_EQ(server.connects(), s.connects);
        EXPECT_EQ(server.eventsOfOwnConnections("Execute"), s.executes);
        EXPECT_EQ(settle(s.quits, [this] { return server.eventsOfOwnConnections("Quit"); }), s.quits);
    }
    EXPECT_EQ(log.count("Succeed to connect database."), 1);
    EXPECT_EQ(log.count("mysql close"), 1);
}

TEST_F(DatabaseBlock, CommandTwoDoesNothingAndTheFollowingZeroDoesNotClose)
{
    Element e = reader(bench);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(1), 12.5);
    setValue(99);
    e.set(1, 2).call(100); // neither query nor edge
    EXPECT_EQ(e.out(1), 12.5);
    EXPECT_EQ(e.state(1), 2);
    e.set(1, 0).call(100); // prev is 2: no falling edge
    EXPECT_EQ(log.count("mysql close"), 0);
    e.set(1, 1).call(100); // a rising edge on the open connection
    EXPECT_EQ(log.count("mysql is open"), 1);
    EXPECT_EQ(e.out(1), 99);
    EXPECT_EQ(server.connects(), 1);
    EXPECT_EQ(server.eventsOfOwnConnections("Execute"), 2);
    EXPECT_EQ(server.eventsOfOwnConnections("Quit"), 0);
}

// One connected element; each case names the table, the columns and the key of one call.
TEST_F(DatabaseBlock, QueryOutcomes)
{
    Element e = reader(bench);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(2), 0);
    struct Case {
        const char *table;
        const char *keyColumn;
        double key;
        const char *valueColumn;
        double out1, out2;
        bool sent; // a statement reached the server
    };
    const Case cases[] = {
        {"vals", "id", 7, "num", 12.5, 0, true},
        {"vals", "id", 8, "amount", 1000, 0, true},
        {"vals", "id", 7, "amount", 3.25, 0, true},
        {"vals", "id", 8, "txt", 2.75, 0, true},  // a text that is a number
        {"vals", "id", 7, "txt", 0, 0, true},     // a text that is not
        {"vals", "id", 8, "num", 0, 0, true},     // NULL
        {"missing", "id", 7, "num", 0, 4, true},  // refused by the server
        {"vals", "id", 99, "num", 0, 0, true},    // no row: clears the failure
        {"vals", "id", 7, "nosuch", 0, 4, true},
        {"vals", "id", 7.9, "num", 12.5, 0, true}, // the key's integer part
        {"vals x", "id", 7, "num", 0, 4, false},
        {"vals;DROP TABLE vals", "id", 7, "num", 0, 4, false},
        {"vals", "id", 7, "num`", 0, 4, false},
        {"vals", "i d", 7, "num", 0, 4, false},
        {"vals", "id", 7, "n\xc3\xbcm", 0, 4, false}, // not ASCII
        {"vals", "id", 7, "num", 12.5, 0, true},     // and the table is still there
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.keyColumn + " " + std::to_string(c.key) + " " + c.valueColumn);
        setName(bench, kTableRec, c.table);
        setName(bench, kKeyRec, c.keyColumn);
        setName(bench, kValueRec, c.valueColumn);
        e.set(5, c.key).setOut(1, 5.0);
        const long long before = server.statements();
        const int errorLines = log.count("Select table error");
        e.call(100);
        EXPECT_EQ(e.out(1), c.out1);
        EXPECT_EQ(e.out(2), c.out2);
        EXPECT_EQ(server.statements() > before, c.sent);
        EXPECT_EQ(log.count("Select table error"), errorLines + (c.out2 == 4 ? 1 : 0));
    }
}

// A name that may not stand in a statement is named by its role with the character that refuses
// it, in one line per call, and nothing of an error the connection met before.
TEST_F(DatabaseBlock, ARejectedNameSaysWhichAndWhy)
{
    // The connection's last error stays after a failed connect and a good one.
    setName(bench, kDbRec, "no`such");
    Element e = reader(bench);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(2), 2);
    setNames(bench);
    e.set(1, 0).call(100);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(2), 0);
    struct Case {
        const char *table, *keyColumn, *valueColumn;
        const char *why;
    };
    const Case cases[] = {
        {"vals x", "id", "num", "the table name \"vals x\" holds \" \" (U+0020)"},
        {"vals", "id;DROP TABLE vals", "num", "the key column name \"id;DROP TABLE vals\" holds \";\" (U+003B)"},
        {"vals", "id", "n\xc3\xbcm", "the value column name \"n\xc3\xbcm\" holds \"\xc3\xbc\" (U+00FC)"},
        {"vals", "id", "\xf0\x9f\x98\x80", "the value column name \"\xf0\x9f\x98\x80\" holds \"\xf0\x9f\x98\x80\" (U+1F600)"},
        {"v`", "id", "n-1", "the table name \"v`\" holds \"`\" (U+0060) and the value column name \"n-1\" holds \"-\" "
                            "(U+002D)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        setName(bench, kTableRec, c.table);
        setName(bench, kKeyRec, c.keyColumn);
        setName(bench, kValueRec, c.valueColumn);
        const long long before = server.statements();
        log.clear();
        e.call(100);
        EXPECT_EQ(e.out(2), 4);
        EXPECT_EQ(server.statements(), before);
        EXPECT_EQ(log.texts().join('\n').toStdString(),
                  QStringLiteral("Select table error: %1; a table or column name may hold only ASCII letters, digits "
                                 "and underscores, so no statement was sent")
                      .arg(QString::fromUtf8(c.why))
                      .toStdString());
    }
}

// Inputs that leave nothing to ask for: no statement, Out1 keeps its value, Out2 the state.
TEST_F(DatabaseBlock, NoQueryWithoutTableColumnsAndPositiveKey)
{
    Element e = reader(bench);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(1), 12.5);
    struct Case {
        const char *what;
        int pin;
        double value;
    };
    const Case cases[] = {
        {"key 0.9", 5, 0.9},         {"key 0", 5, 0},          {"key -3", 5, -3},
        {"table record 0", 3, 0},    {"table record -1", 3, -1}, {"table record 32769", 3, 32769},
        {"key column record 0", 4, 0}, {"value column record 32769", 6, 32769},
        {"empty table name", 3, 5},  // record 5 holds the empty text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Element fresh = reader(bench, 10); // same element, inputs back to valid ones
        fresh.set(1, 1).setState(1, 1).set(c.pin, c.value).setOut(1, 42.5);
        const long long before = server.statements();
        fresh.call(100);
        EXPECT_EQ(fresh.out(1), 42.5);
        EXPECT_EQ(fresh.out(2), 0);
        EXPECT_EQ(server.statements(), before);
    }
    EXPECT_EQ(server.connects(), 1);
}

// A connect that fails is reported in Out2 and in the log, and tried again only on the next
// rising edge; Out1 keeps its value and no query is sent.
TEST_F(DatabaseBlock, FailedConnects)
{
    struct Case {
        const char *what;
        const char *variable;
        QByteArray value; // empty: unset
        const char *reason;
    };
    // Takes the connection but never speaks: the connect must give up on its own.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const Case cases[] = {
        {"closed port", "STATION_DB_PORT", QByteArray::number(closedPort()), "Can't connect"},
        {"silent server", "STATION_DB_PORT", QByteArray::number(silent.serverPort()),
         "reading initial communication packet"},
        {"wrong password", "STATION_DB_PASSWORD", "wrong-secret-4711", "Access denied"},
        {"no host", "STATION_DB_HOST", QByteArray(), "STATION_DB_HOST is not set"},
        {"unknown host name", "STATION_DB_HOST", "nosuch.invalid", "host nosuch.invalid not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv setting(c.variable, c.value);
        if (std::strcmp(c.variable, "STATION_DB_PASSWORD") == 0)
            secrets << QString::fromUtf8(c.value);
        const int failures = log.count("Error: Failed to connect database.");
        const int reasons = log.count(c.reason);
        Element e = reader(bench).setOut(1, 42.5);
        for (int call = 0; call < 3; ++call) {
            e.set(1, 1).call(100);
            EXPECT_EQ(e.out(2), 2);
            EXPECT_EQ(e.out(1), 42.5);
        }
        EXPECT_EQ(log.count("Error: Failed to connect database."), failures + 1);
        EXPECT_EQ(log.count(c.reason), reasons + 1) << log.texts().join('\n').toStdString();
        e.set(1, 0).call(100);
        e.set(1, 1).call(100);
        EXPECT_EQ(log.count("Error: Failed to connect database."), failures + 2);
        EXPECT_EQ(e.out(2), 2);
    }
    EXPECT_EQ(server.eventsOfOwnConnections({"Prepare", "Execute"}), 0);
}

// A host name is looked up by the block, which hands the driver the address it found.
TEST_F(DatabaseBlock, AHostNameConnectsToItsAddress)
{
    const ScopedEnv host("STATION_DB_HOST", "localhost");
    Element e = reader(bench);
    e.set(1, 1).call(100);
    EXPECT_EQ(e.out(1), 12.5);
    EXPECT_EQ(e.out(2), 0);
    EXPECT_EQ(server.connects(), 1);
}

TEST_F(DatabaseBlock, FailedConnectAfterAFailedQueryShowsBothBits)
{
    setName(bench, kTableRec, "missing");
    Element e = reader(bench);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(2), 4);
    e.set(1, 0).call(100);
    const ScopedEnv port("STATION_DB_PORT", QByteArray::number(closedPort()));
    e.set(1, 1).setOut(1, 42.5).call(100);
    EXPECT_EQ(e.out(2), 6);
    EXPECT_EQ(e.out(1), 42.5);
}

// A key that many rows match: the first row's value, and the server sends no other row, so neither
// the cycle nor the controller's memory grows with the rows.
TEST_F(DatabaseBlock, AKeyOfManyRowsReadsTheFirstAndFetchesOneRow)
{
    const QString big = server.database() + ".big";
    server.exec("CREATE TABLE " + big + " (k INT, v DOUBLE)");
    server.exec("INSERT INTO " + big + " VALUES (1, 4.5)");
    server.exec("INSERT INTO " + big + " SELECT 1, 9.5 FROM " + server.database() + ".seq_1_to_100000");
    server.logRowsSent();
    setName(bench, kTableRec, "big");
    setName(bench, kKeyRec, "k");
    setName(bench, kValueRec, "v");
    Element e = reader(bench).set(5, 1);
    for (int call = 1; call <= 2; ++call) {
        e.set(1, 1).setOut(1, 0).call(100);
        EXPECT_EQ(e.out(1), 4.5);
        EXPECT_EQ(e.out(2), 0);
        EXPECT_EQ(settle(call, [this] { return server.rowsSent(); }), call);
    }
}

// Names come from the string table, which anyone who reaches the UDP service may write: in the
// station's log the database name stays within the block's line, its control characters escaped.
TEST_F(DatabaseBlock, ControlCharactersOfANameStayWithinItsLogLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::FILE *console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    {
        StationLog station(dir.path(), console);
        setName(bench, kDbRec, "nosuch\nFAKE: Succeed to connect database.\x1b[2J");
        Element e = reader(bench);
        e.set(1, 1).call(100);
        EXPECT_EQ(e.out(2), 2);
    }
    std::fclose(console);
    QFile file(dir.filePath(QStringLiteral("quillon_log.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    ASSERT_TRUE(text.endsWith("\r\n")) << text.toStdString();
    EXPECT_FALSE(text.contains('\x1b'));
    // Other lines may come before the block's (the framework's, when an earlier load of the plug-in
    // in this process left its connection): each is a whole line of the station's own.
    QByteArrayList lines = text.split('\n');
    lines.removeLast(); // empty, after the last line's end
    QByteArrayList connectLines;
    for (const QByteArray &line : lines) {
        EXPECT_TRUE(line.endsWith('\r') && !line.chopped(1).contains('\r')) << text.toStdString();
        EXPECT_TRUE(line.startsWith("DebugMsg [") || line.startsWith("WarningMsg [")) << text.toStdString();
        if (line.contains("Failed to connect database."))
            connectLines << line;
    }
    ASSERT_EQ(connectLines.size(), 1) << text.toStdString();
    EXPECT_TRUE(connectLines[0].startsWith("DebugMsg [")) << text.toStdString();
    // The server shows the escape character in a form of its own; the line feed it passes on.
    EXPECT_TRUE(connectLines[0].contains("Error: Failed to connect database. Unknown database 'nosuch\\nFAKE: "
                                         "Succeed to connect database.")) << text.toStdString();
}

// A query that the server holds up (its table locked) gives up on its own and counts as failed.
TEST_F(DatabaseBlock, AHeldUpQueryGivesUp)
{
    Element e = reader(bench);
    e.set(1, 1).call(100);
    ASSERT_EQ(e.out(1), 12.5);
    server.exec("LOCK TABLES " + server.database() + ".vals WRITE");
    e.call(100);
    server.exec("UNLOCK TABLES");
    EXPECT_EQ(e.out(1), 0);
    EXPECT_EQ(e.out(2), 4);
    EXPECT_EQ(log.count("Select table error"), 1) << log.texts().join('\n').toStdString();
}

// The engine unloads its plug-ins while the connection is open (at stop, or for a new engine);
// the framework keeps the connection, and a new load starts from a fresh connection object.
TEST_F(DatabaseBlock, ReloadWithAnOpenConnection)
{
    {
        BlockBench first;
        ASSERT_TRUE(first.load(kDatabaseBlock));
        setNames(first);
        Element e = reader(first);
        e.set(1, 1).call(100);
        ASSERT_EQ(e.out(1), 12.5);
    }
    bench.engine().unloadPlugins(); // the fixture's load too: the file leaves the process
    ASSERT_TRUE(bench.load(kDatabaseBlock));
    Element e = reader(bench);
    e.set(1, 1).call(100); // a fresh object registers anew; the old connection goes
    EXPECT_EQ(e.out(1), 12.5);
    EXPECT_EQ(e.out(2), 0);
    EXPECT_EQ(log.count("Succeed to connect database."), 2);
    EXPECT_EQ(log.count("mysql is open"), 0);
    EXPECT_EQ(settle(1, [this] { return server.eventsOfOwnConnections("Quit"); }), 1);
}

// Two engines (two nodes) share the one connection; their calls must not interleave.
TEST_F(DatabaseBlock, TwoEnginesShareTheConnectionOneCallAtATime)
{
    BlockBench other;
    ASSERT_TRUE(other.load(kDatabaseBlock));
    setNames(other);
    std::atomic<int> wrong{0};
    auto engine = [&wrong](BlockBench *b) {
        Element e = reader(*b);
        for (int i = 0; i < 200; ++i) {
            const int key = 7 + i % 2;
            setName(*b, kValueRec, "amount");
            e.set(1, 1).set(5, key).call(100);
            if (e.out(1) != (key == 7 ? 3.25 : 1000.0) || e.out(2) != 0)
                ++wrong;
        }
    };
    std::thread a(engine, &bench);
    std::thread b(engine, &other);
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(log.count("Succeed to connect database."), 1);
    EXPECT_EQ(log.count("mysql is open"), 1);
    EXPECT_EQ(server.eventsOfOwnConnections("Execute"), 400);
}

} // namespace
