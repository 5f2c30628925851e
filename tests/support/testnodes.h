// Node numbers of the test suites. Every test owns its node (segment keys and UDP port follow
// from it), so tests run in parallel; node 1 belongs to the real controller.
#pragma once

namespace testnodes {
constexpr unsigned kSharedAreas = 100; // 100..129
} // namespace testnodes
