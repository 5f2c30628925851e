// Segment checks for tests: which of a node's segments exist, and removal of leftovers.
#pragma once

#include <QString>

namespace testing_support {

QString dataKey(unsigned node, unsigned area);
QString mirrorKey(unsigned node, unsigned mirror);
// True when a segment with this key can be attached right now.
bool segmentExists(const QString &key);
// Number of the node's 51 segments that exist.
int existingSegments(unsigned node);

} // namespace testing_support
