/*
 * Appends timestamped rows of tags and a value to the Record table over Qt's default database
 * connection. Construction adopts a default connection that is already registered, or else opens a
 * SQLite file under the program directory and tries to create the table. Database errors are
 * logged, and insert also returns false.
 */
#include "csqlite.h"
#include "dbsettings.h"
#include "programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
const QString kTable = QStringLiteral("Record");
}

Csqlite::Csqlite() : Csqlite(QCoreApplication::applicationDirPath()) {}

Csqlite::Csqlite(const QString &programDir) : value(0)
{
    // Adopting a connection leaves programDir unused and skips table creation, so Record has to
    // exist there already.
    if (QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection))) {
        db = QSqlDatabase::database();
        return;
    }
    qDebug().noquote() << programDir << QLatin1Char('/') + station::paths::recordStore();
    // Texts kept by the framework are built at run time: they outlive the plug-in's memory.
    db = QSqlDatabase::addDatabase(QString::fromLatin1("QSQLITE"));
    db.setDatabaseName(station::paths::below(programDir, station::paths::recordStore()));
    db.setUserName(QString::fromLatin1("root"));
    // SQLite checks neither; the password is the station's database password setting.
    db.setPassword(dbSettingsFromEnvironment().password);
    if (db.open())
        qDebug("Succeed to connect database.");
    else
        qDebug().noquote() << "Error: Failed to connect database." << db.lastError().text();

    QSqlQuery create(db);
    // A table kept from an earlier run makes this statement fail, which is only logged and leaves
    // its rows alone.
    if (!create.exec(QStringLiteral("CREATE TABLE ") + kTable +
                     QStringLiteral("(id INTEGER PRIMARY KEY,time TIMESTAMP NOT NULL DEFAULT "
                                    "(STRFTIME('%Y-%m-%d %H:%M:%S','now','localtime')),s_tag VARCHAR(6),"
                                    "s_var VARCHAR(30),v_tag VARCHAR(6),v_var NUMERIC(7,2))")))
        qDebug().noquote() << create.lastError().text();
}

bool Csqlite::insert(const QString &s_tag, const QString &s_var, const QString &v_tag, float v_var)
{
    QSqlQuery query(db);
    // The binds below must follow this column order. The time is passed explicitly, so the column
    // default does not apply, and id is left for the database to number.
    query.prepare(QStringLiteral("insert into %1(time,s_tag,s_var,v_tag,v_var) values(?,?,?,?,?)").arg(kTable));
    query.addBindValue(QDateTime::currentDateTime());
    query.addBindValue(s_tag);
    query.addBindValue(s_var);
    query.addBindValue(v_tag);
    query.addBindValue(v_var);
    if (!query.exec()) {
        qDebug().noquote() << query.lastError().driverText() << "插入失败";
        return false;
    }
    return true;
}
