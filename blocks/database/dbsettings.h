// Connection settings of the database block, from the process environment (see README.md).
// The password is handed to the driver only: never logged, printed or written anywhere.
#pragma once

#include <QString>
#include <QtGlobal>

struct DbSettings {
    QString host;
    int port;
    QString user;
    QString password;
};

inline DbSettings dbSettingsFromEnvironment()
{
    DbSettings s;
    s.host = qEnvironmentVariable("STATION_DB_HOST");
    bool ok = false;
    const int port = qEnvironmentVariable("STATION_DB_PORT").toInt(&ok);
    s.port = ok && port > 0 && port <= 65535 ? port : 3306;
    s.user = qEnvironmentVariable("STATION_DB_USER", QStringLiteral("root"));
    s.password = qEnvironmentVariable("STATION_DB_PASSWORD");
    return s;
}
