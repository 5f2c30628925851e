// The system's limits that can keep a node from having its segments and threads: what has been
// reached, and the setting to raise.
#pragma once

#include <QString>

#include <cstdint>

#pragma GCC visibility push(hidden)

namespace nodecheck {

// The node's segments as far as they count against the system's limits.
struct NodeShare {
    unsigned total = 0;      // segments the node needs
    long long pages = 0;     // pages they need
    long long existing = 0;  // of them, there now
    long long existingPages = 0;
};

// Why the system had no segment left for those named in refused (their names and the system's
// reason): kernel.shmmni, kernel.shmall or the semaphore sets, whichever has been reached; else memory.
QString segmentsFault(const QString &refused, const NodeShare &node);

// The largest segment refused is above kernel.shmmax.
QString largestSegmentFault(const QString &refused, std::uint32_t largest);

// Each segment's lock is a semaphore set of its own: empty unless those sets ran out.
QString semaphoreSetsFault(const QString &refused, const NodeShare &node);

} // namespace nodecheck

#pragma GCC visibility pop
