// The MariaDB server of the test runs (scripts/testdb), reached through the variables that the
// database block reads. scripts/test always exports them, so a test that finds them missing fails
// with a message instead of passing without having talked to a server.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

class TestServer {
public:
    ~TestServer() { stop(); }

    // Opens an administrative connection of its own and makes a database of this test's own.
    // Use with ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("STATION_DB_HOST"))
            << "STATION_DB_HOST is not set. scripts/test starts the test server and sets it; for a run of "
               "your own, start `STATION_TEST_DB_PORT=<port> scripts/testdb start <dir>` and export "
               "STATION_DB_HOST=127.0.0.1, STATION_DB_PORT=<port>, STATION_DB_USER=station, "
               "STATION_DB_PASSWORD=station-test";
        static int serial = 0;
        connection_ = QStringLiteral("test-admin-%1").arg(++serial);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connection_);
        db.setHostName(qEnvironmentVariable("STATION_DB_HOST"));
        db.setPort(qEnvironmentVariableIntValue("STATION_DB_PORT"));
        db.setUserName(qEnvironmentVariable("STATION_DB_USER"));
        db.setPassword(qEnvironmentVariable("STATION_DB_PASSWORD"));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        // Unique across parallel test processes and earlier runs against the same server.
        database_ = QStringLiteral("qdb%1x%2x%3")
                        .arg(QCoreApplication::applicationPid())
                        .arg(QDateTime::currentMSecsSinceEpoch() % 1000000000)
                        .arg(serial);
        // The general log shows every connect, statement and quit of the block's connection; the
        // test's own statements stay out of it.
        exec("SET SESSION sql_log_off = 1");
        exec("SET GLOBAL log_output = 'TABLE'");
        exec("SET GLOBAL general_log = 'ON'");
        exec("CREATE DATABASE " + database_);
    }

    void stop()
    {
        if (connection_.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            if (db.isOpen() && !database_.isEmpty())
                QSqlQuery(db).exec("DROP DATABASE IF EXISTS " + database_);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
        connection_.clear();
    }

    const QString &database() const { return database_; }

    // Runs a statement; the test fails when the server refuses it.
    void exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }

    long long scalar(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (!q.exec(sql) || !q.next()) {
            ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
            return -1;
        }
        return q.value(0).toLongLong();
    }

    // Events of the general log that came from connections made to this test's database.
    long long connects()
    {
        return scalar("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Connect' AND " + ownConnect());
    }
    long long eventsOfOwnConnections(const QStringList &commandTypes)
    {
        return scalar("SELECT COUNT(*) FROM mysql.general_log WHERE command_type IN ('" + commandTypes.join("', '") +
                      "') AND thread_id IN (SELECT thread_id FROM mysql.general_log WHERE command_type = "
                      "'Connect' AND " + ownConnect() + ")");
    }
    long long eventsOfOwnConnections(const QString &commandType)
    {
        return eventsOfOwnConnections(QStringList{commandType});
    }
    // Statements sent: prepared, executed or plain.
    long long statements() { return eventsOfOwnConnections({"Prepare", "Execute", "Query"}); }

    // From here on the slow log holds every statement of a new connection, with the rows it sent.
    void logRowsSent()
    {
        exec("SET GLOBAL long_query_time = 0");
        exec("SET GLOBAL slow_query_log = 'ON'");
    }
    // Rows that the server sent to connections made to this test's database since logRowsSent().
    long long rowsSent()
    {
        return scalar("SELECT COALESCE(SUM(rows_sent), 0) FROM mysql.slow_log WHERE thread_id IN (SELECT "
                      "thread_id FROM mysql.general_log WHERE command_type = 'Connect' AND " + ownConnect() + ")");
    }

private:
    QString ownConnect() const { return "CONVERT(argument USING utf8mb4) LIKE '% on " + database_ + " %'"; }

    QString connection_;
    QString database_;
};
