#include "cmysql.h"
#include "dbsettings.h"

#include <QDebug>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <dlfcn.h>

#include <utility>

namespace {
// How long a name lookup, a connect and each answer of the server may hold the engine cycle.
constexpr int kWaitSeconds = 3;

// Only names made of ASCII letters, digits and underscores reach a statement. Why a name does not
// qualify, or empty where it does.
QString whyRefused(const char *role, const QString &name)
{
    for (int i = 0; i < name.size(); ++i) {
        const ushort u = name.at(i).unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
            continue;
        const bool pair = name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const uint code = pair ? QChar::surrogateToUcs4(name.at(i), name.at(i + 1)) : u;
        return QString::fromLatin1("the %1 name \"%2\" holds \"%3\" (U+%4)")
            .arg(QLatin1String(role), name, name.mid(i, pair ? 2 : 1),
                 QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return name.isEmpty() ? QString::fromLatin1("the %1 name is empty").arg(QLatin1String(role)) : QString();
}

// The SQL module leaves clean-up routines that the application runs at its very end. This plug-in
// may be the one that brought the module into the process, so the module stays when it is unloaded.
void keepSqlModuleLoaded()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&QSqlDatabase::drivers), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace

Cmysql::Cmysql() : state(0)
{
    keepSqlModuleLoaded();
    qDebug().noquote() << "SQL drivers:" << QSqlDatabase::drivers().join(QLatin1Char(' '));
}

void Cmysql::registerConnection()
{
    // The framework keeps the connection after the plug-in is unloaded: no text handed to it may
    // point into the plug-in's own memory (as a QStringLiteral does).
    db = QSqlDatabase::addDatabase(QString::fromLatin1("QMYSQL"));
    // An unreachable or silent server holds the engine cycle up for a few seconds only.
    db.setConnectOptions(QString::fromLatin1("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%1;"
                                             "MYSQL_OPT_WRITE_TIMEOUT=%1")
                             .arg(kWaitSeconds));
}

void Cmysql::link(const QString &host, int port, const QString &databaseName, const QString &userName,
                  const QString &password)
{
    if (!db.isValid())
        registerConnection();
    db.setHostName(host);
    db.setPort(port);
    db.setDatabaseName(databaseName);
    db.setUserName(userName);
    db.setPassword(password);
    if (db.isOpen()) {
        qDebug("mysql is open");
        return;
    }
    // The driver gets an address: it would look a name up without bound, and without a host it
    // would quietly try a local socket.
    QString why;
    const QString address = serverAddress(host, kWaitSeconds, &why);
    if (!address.isEmpty())
        db.setHostName(address);
    const bool opened = !address.isEmpty() && db.open();
    if (!opened) {
        setBit(notConnected, true);
        qDebug().noquote() << "Error: Failed to connect database." << (address.isEmpty() ? why : db.lastError().text());
        return;
    }
    setBit(notConnected, false);
    qDebug("Succeed to connect database.");
}

void Cmysql::dislink()
{
    if (!db.isOpen())
        return;
    db.close();
    setBit(notConnected, true);
    qDebug("mysql close");
}

float Cmysql::getvalue(const QString &tableName, const QString &keyColumn, int key, const QString &valueColumn)
{
    QStringList refused;
    for (const auto &[role, name] : {std::pair<const char *, const QString &>{"table", tableName},
                                     {"key column", keyColumn},
                                     {"value column", valueColumn}})
        if (const QString why = whyRefused(role, name); !why.isEmpty())
            refused << why;
    if (!refused.isEmpty()) {
        setBit(queryFailed, true);
        // Nothing reached the server: the connection's last error belongs to something earlier.
        qDebug().noquote() << QString::fromLatin1("Select table error: %1; a table or column name may hold only ASCII "
                                                  "letters, digits and underscores, so no statement was sent")
                                  .arg(refused.join(QLatin1String(" and ")));
        return 0;
    }
    const QSqlDriver *driver = db.driver();
    QSqlQuery query(db);
    // Only the first row is used: the server sends no other, and the driver keeps none it passed,
    // so however many rows match, the call neither waits for nor holds more.
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 = ? LIMIT 1")
                      .arg(driver->escapeIdentifier(keyColumn, QSqlDriver::FieldName),
                           driver->escapeIdentifier(valueColumn, QSqlDriver::FieldName),
                           driver->escapeIdentifier(tableName, QSqlDriver::TableName)));
    query.addBindValue(key);
    if (!query.exec()) {
        setBit(queryFailed, true);
        qDebug().noquote() << query.lastQuery();
        // The statement's own error: the connection's holds none for a failed query.
        qDebug().noquote() << "Select table error" << query.lastError().text();
        return 0;
    }
    setBit(queryFailed, false);
    if (!query.next())
        return 0;
    return query.value(valueColumn).toFloat();
}

QString Cmysql::db_lastError() const
{
    return db.lastError().text();
}
