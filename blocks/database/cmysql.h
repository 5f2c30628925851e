// The database block's one connection to a MySQL server, shared by every element of block 602.
#pragma once

#include <QSqlDatabase>
#include <QString>

class Cmysql {
public:
    enum StateBit { notConnected = 2, queryFailed = 4 };

    Cmysql();

    void link(const QString &host, int port, const QString &databaseName, const QString &userName,
              const QString &password);
    void dislink();
    float getvalue(const QString &tableName, const QString &keyColumn, int key, const QString &valueColumn);
    int db_state() const { return state; }
    QString db_lastError() const;

private:
    // Registers the process's default connection on the calling thread, the thread that uses it.
    void registerConnection();
    void setBit(int bit, bool on) { state = on ? (state | bit) : (state & ~bit); }

    QSqlDatabase db;
    int state;
};
