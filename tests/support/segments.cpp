/*
 * Builds the Qt keys of a node's data and mirror segments and finds out which of them exist,
 * either by attaching through Qt or by looking up the System V id.
 */
#include "segments.h"

#include "areatable.h"

#include <QFile>
#include <QSharedMemory>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace testing_support {

QString dataKey(unsigned node, unsigned area)
{
    return QStringLiteral("SMNode%1Vam%2").arg(node).arg(area);
}

QString mirrorKey(unsigned node, unsigned mirror)
{
    return QStringLiteral("SMNode%1Phsc%2").arg(node).arg(mirror);
}

bool segmentExists(const QString &key)
{
    QSharedMemory probe(key);
    if (!probe.attach(QSharedMemory::ReadOnly))
        return false;
    // When nobody else is attached, Qt removes the segment on this detach, so a second probe of a
    // leftover returns false.
    probe.detach();
    return true;
}

int existingSegments(unsigned node)
{
    int n = 0;
    for (unsigned a = 0; a < station::kAreaCount; ++a)
        n += segmentExists(dataKey(node, a)) ? 1 : 0;
    for (unsigned k = 0; k < station::kPhyCount; ++k)
        n += segmentExists(mirrorKey(node, k)) ? 1 : 0;
    return n;
}

int segmentId(const QString &key)
{
    const QSharedMemory named(key);
    // ftok() fails when the key file is missing, which gives -1. Size 0 and no flags make shmget()
    // look the segment up without creating it.
    const key_t system = ::ftok(QFile::encodeName(named.nativeKey()).constData(), 'Q');
    return system == -1 ? -1 : ::shmget(system, 0, 0);
}

std::vector<int> segmentIds(unsigned node)
{
    std::vector<int> ids;
    for (unsigned a = 0; a < station::kAreaCount; ++a)
        ids.push_back(segmentId(dataKey(node, a)));
    for (unsigned k = 0; k < station::kPhyCount; ++k)
        ids.push_back(segmentId(mirrorKey(node, k)));
    return ids;
}

} // namespace testing_support
