#include "dbsettings.h"

DbSettings dbSettingsFromEnvironment()
{
    DbSettings s;
    s.host = qEnvironmentVariable("STATION_DB_HOST");
    bool ok = false;
    const int port = qEnvironmentVariable("STATION_DB_PORT").toInt(&ok);
    s.port = ok && port > 0 && port <= 65535 ? port : 3306;
    // Built at run time: the framework keeps it beyond the plug-in.
    s.user = qEnvironmentVariable("STATION_DB_USER", QString::fromLatin1("root"));
    s.password = qEnvironmentVariable("STATION_DB_PASSWORD");
    return s;
}
