// The files of the station below its program directory. A full path is the directory's name as it
// stands, then "/" and the file's place: numbers are written into the place first, so a "%", a
// blank or any other character of the directory's own name is never taken for a place marker.
// No QStringLiteral here: its static data in an inline function would be a unique symbol, and a
// plug-in holding one could never be unloaded.
#pragma once

#include <QLatin1String>
#include <QString>

namespace station::paths {

// Places below the program directory, with "/" between their parts.
inline QString nodeFolder(unsigned node)
{
    return QLatin1String("VamData/") + QString::number(node) + QLatin1String("#Node");
}
inline QString areaImage(unsigned node, unsigned area)
{
    return nodeFolder(node) + QLatin1String("/Vam") + QString::number(area);
}
inline QString retainedFile(unsigned node, unsigned area)
{
    return nodeFolder(node) + QLatin1String("/AutoVam") + QString::number(area);
}
inline QString plugin(unsigned funcNo)
{
    return QLatin1String("VamFunc/Vam") + QString::number(funcNo);
}
inline QString dataFolder() { return QString(QLatin1String("VamData")); }
inline QString logFile() { return QString(QLatin1String("quillon_log.txt")); }
inline QString oldLogFile() { return QString(QLatin1String("quillon_log_old.txt")); }
inline QString recordStore() { return QString(QLatin1String("VamData/mysqlite.db")); }

// The full path of a place below the program directory (given without a trailing slash).
inline QString below(const QString &programDir, const QString &place)
{
    return programDir + QLatin1Char('/') + place;
}

} // namespace station::paths
