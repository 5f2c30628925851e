// The local record store that the database plug-in exports: its own SQLite file below the program
// directory when the process has no default connection, the database block's connection otherwise.
#include "blockbench.h"
#include "csqlite.h"
#include "logcapture.h"
#include "programfolders.h"
#include "testserver.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

using namespace station;

namespace {

const QString kFile = QStringLiteral("/VamData/mysqlite.db");

// A program directory of its own, with the VamData folder that a station always has.
struct ProgramDir {
    ProgramDir() { QDir(dir.path()).mkpath(QStringLiteral("VamData")); }
    QString path() const { return dir.path(); }
    bool hasStore() const { return QFileInfo::exists(path() + kFile); }
    QTemporaryDir dir;
};

// Removes the default connection that a store registered, so the next test starts without one
// also when the tests share a process. Declared before the stores, it goes after them.
struct NoDefaultConnectionAfter {
    ~NoDefaultConnectionAfter() { QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection)); }
};

struct Row {
    QString s_tag, s_var, v_tag;
    double v_var;
    QString time;
};

// The rows of the store's file, read through a connection of the test's own.
std::vector<Row> rowsIn(const QString &file)
{
    std::vector<Row> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec("SELECT s_tag, s_var, v_tag, v_var, time FROM Record ORDER BY id"))
            << q.lastError().text().toStdString();
        while (q.next())
            rows.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toDouble(),
                            q.value(4).toString()});
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

TEST(RecordStore, WithoutADefaultConnectionCreatesItsFileAndTable)
{
    NoDefaultConnectionAfter cleanup;
    LogCapture log;
    ProgramDir program;
    Csqlite store(program.path());
    EXPECT_TRUE(program.hasStore());
    EXPECT_EQ(log.count(program.path() + " " + kFile), 1);
    EXPECT_EQ(log.count("Succeed to connect database."), 1);
    EXPECT_EQ(store.getvalue(), 0);
    EXPECT_TRUE(store.insert("TT101", "21.5", "PV", 1.25f));
    EXPECT_TRUE(store.insert("TT102", "off", "SP", -3.5f));

    // A second store takes the connection that the first registered and creates nothing.
    ProgramDir second;
    Csqlite again(second.path());
    EXPECT_FALSE(second.hasStore());
    EXPECT_TRUE(again.insert("FT1", "x", "Q", 7.0f));

    const std::vector<Row> rows = rowsIn(program.path() + kFile);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].s_tag, "TT101");
    EXPECT_EQ(rows[0].s_var, "21.5");
    EXPECT_EQ(rows[0].v_tag, "PV");
    EXPECT_EQ(rows[0].v_var, 1.25);
    EXPECT_FALSE(rows[0].time.isEmpty());
    EXPECT_EQ(rows[1].v_var, -3.5);
    EXPECT_EQ(rows[2].s_tag, "FT1");
}

TEST(RecordStore, AnExistingTableLogsTheCreationErrorAndKeepsItsRows)
{
    ProgramDir program;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(program.path() + kFile);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("CREATE TABLE Record(id INTEGER PRIMARY KEY,time TIMESTAMP NOT NULL DEFAULT "
                           "(STRFTIME('%Y-%m-%d %H:%M:%S','now','localtime')),s_tag VARCHAR(6),s_var VARCHAR(30),"
                           "v_tag VARCHAR(6),v_var NUMERIC(7,2))"));
        ASSERT_TRUE(q.exec("INSERT INTO Record(s_tag, s_var, v_tag, v_var) VALUES ('A', '1', 'a', 1), "
                           "('B', '2', 'b', 2)"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));

    NoDefaultConnectionAfter cleanup;
    LogCapture log;
    Csqlite store(program.path());
    EXPECT_EQ(log.count("table Record already exists"), 1) << log.texts().join('\n').toStdString();
    EXPECT_TRUE(store.insert("C", "3", "c", 3.0f));
    const std::vector<Row> rows = rowsIn(program.path() + kFile);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].s_tag, "A");
    EXPECT_EQ(rows[1].s_tag, "B");
    EXPECT_EQ(rows[2].s_tag, "C");
}

TEST(RecordStore, WithoutTheVamDataFolderTheOpenFailsAndInsertReportsIt)
{
    NoDefaultConnectionAfter cleanup;
    LogCapture log;
    QTemporaryDir bare;
    Csqlite store(bare.path());
    EXPECT_EQ(log.count("Error: Failed to connect database."), 1);
    EXPECT_FALSE(store.insert("A", "1", "a", 1.0f));
    EXPECT_EQ(log.count("插入失败"), 1);
}

class RecordStoreFolder : public ::testing::TestWithParam<programfolders::Folder> {};

TEST_P(RecordStoreFolder, ItsFileLiesBelowTheProgramDirectoryAsNamed)
{
    NoDefaultConnectionAfter cleanup;
    QTemporaryDir parent;
    const QString program = parent.path() + QLatin1Char('/') + programfolders::name(GetParam());
    ASSERT_TRUE(QDir().mkpath(program + QStringLiteral("/VamData")));
    {
        Csqlite store(program);
        EXPECT_TRUE(store.insert("TT1", "1.5", "PV", 1.5f));
    }
    const std::vector<Row> rows = rowsIn(program + kFile);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s_tag, "TT1");
    EXPECT_EQ(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{programfolders::name(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Folders, RecordStoreFolder, ::testing::ValuesIn(programfolders::kFolders),
                         programfolders::Label());

// In a process where the database block has connected, the store takes the block's connection:
// no file, and the rows go to the block's database.
TEST(RecordStore, TakesTheDatabaseBlocksConnection)
{
    LogCapture log;
    TestServer server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    server.exec("CREATE TABLE " + server.database() +
                ".Record (id INT AUTO_INCREMENT PRIMARY KEY, time DATETIME NOT NULL, s_tag VARCHAR(6), "
                "s_var VARCHAR(30), v_tag VARCHAR(6), v_var DECIMAL(7,2))");

    BlockBench bench;
    ASSERT_TRUE(bench.load(602));
    const QByteArray name = server.database().toUtf8();
    unsigned char *record = bench.area(StringTable);
    record[0] = static_cast<unsigned char>(name.size());
    std::memcpy(record + 1, name.constData(), static_cast<std::size_t>(name.size()));
    Element e = bench.element(10, 602).output(2, Kind::Int).set(1, 1).set(2, 1);
    e.call(100);
    ASSERT_EQ(e.out(2), 0) << log.texts().join('\n').toStdString();

    ProgramDir program;
    {
        Csqlite store(program.path());
        EXPECT_FALSE(program.hasStore());
        EXPECT_TRUE(store.insert("TT7", "4.5", "PV", 4.5f));
    }
    EXPECT_EQ(server.scalar("SELECT COUNT(*) FROM " + server.database() + ".Record WHERE s_tag = 'TT7' AND "
                            "v_var = 4.5"),
              1);
    server.stop();
}

} // namespace
