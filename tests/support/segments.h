// Segment checks for tests: which of a node's segments exist, and removal of leftovers.
#pragma once

#include <QString>

#include <vector>

namespace testing_support {

QString dataKey(unsigned node, unsigned area);
QString mirrorKey(unsigned node, unsigned mirror);
// True when a segment with this key can be attached right now.
bool segmentExists(const QString &key);
// Number of the node's 51 segments that exist.
int existingSegments(unsigned node);
// The id of the segment that the key's file gives now, or -1; nothing is made or attached.
int segmentId(const QString &key);
// Those of the node's 51 segments, areas first.
std::vector<int> segmentIds(unsigned node);

} // namespace testing_support
