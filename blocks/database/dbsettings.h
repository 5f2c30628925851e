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
