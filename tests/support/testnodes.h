// Node numbers of the test suites. Every test owns its node (segment keys and UDP port 65000 + node
// follow from it), so tests run in parallel. Node 1 belongs to the real controller (CTest resource
// lock "node1"). Nodes stay below 256 (the supervisor's node list holds bytes). No two cases share a
// node, also across programs: CTest runs every case as a test of its own, in parallel with the rest.
#pragma once

namespace testnodes {
constexpr unsigned kProgramFolders = 90; // 90..99
constexpr unsigned kSharedAreas = 100;   // 100..119
constexpr unsigned kEngineCore = 120;    // 120..139
constexpr unsigned kEngineCycle = 140;   // 140..179
constexpr unsigned kNetService = 180;    // 180..209
constexpr unsigned kPersistence = 210;   // 210..224
constexpr unsigned kSupervisor = 225;    // 225..239
constexpr unsigned kBlocks = 240;        // 240..249
constexpr unsigned kRemoteRead = 250;    // 250..255
} // namespace testnodes
