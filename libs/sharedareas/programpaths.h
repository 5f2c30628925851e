// The files of the station below its program directory. A full path is the directory's name as it
// stands, then "/" and the file's place: numbers are written into the place first, so a "%", a
// blank or any other character of the directory's own name is never taken for a place marker.
#pragma once

#include <QLatin1Char>
#include <QString>

namespace station::paths {

// Places below the program directory, with "/" between their parts.
inline QString nodeFolder(unsigned node)
{
    return QStringLiteral("VamData/") + QString::number(node) + QStringLiteral("#Node");
}
inline QString areaImage(unsigned node, unsigned area)
{
    return nodeFolder(node) + QStringLiteral("/Vam") + QString::number(area);
}
inline QString retainedFile(unsigned node, unsigned area)
{
    return nodeFolder(node) + QStringLiteral("/AutoVam") + QString::number(area);
}
inline QString plugin(unsigned funcNo)
{
    return QStringLiteral("VamFunc/Vam") + QString::number(funcNo);
}
inline QString dataFolder() { return QStringLiteral("VamData"); }
inline QString logFile() { return QStringLiteral("quillon_log.txt"); }
inline QString oldLogFile() { return QStringLiteral("quillon_log_old.txt"); }
inline QString recordStore() { return QStringLiteral("VamData/mysqlite.db"); }

// The full path of a place below the program directory (given without a trailing slash).
inline QString below(const QString &programDir, const QString &place)
{
    return programDir + QLatin1Char('/') + place;
}

} // namespace station::paths
