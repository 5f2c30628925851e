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

DbSettings dbSettingsFromEnvironment();

// The address to connect to for host: a numeric address as it stands, a name's first IPv4 address
// once the system found it within waitSeconds. Empty, with why set, when there is none.
QString serverAddress(const QString &host, int waitSeconds, QString *why);
