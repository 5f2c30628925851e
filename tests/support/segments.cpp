#include "segments.h"

#include "areatable.h"

#include <QSharedMemory>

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

} // namespace testing_support
