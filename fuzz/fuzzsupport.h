// What the fuzz targets share: silent logging, the node's segments made once per process, and the
// patch format in which an input lays bytes over the engine's private areas.
#pragma once

#include "pelmora.h"
#include "vam.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fuzzing {

// Node numbers of the targets (300 + index, 304 + index when the corpus is replayed by the tests):
// above the supervisor's byte range, so no station and no test uses them, and never UDP-bound.
unsigned nodeFor(unsigned index);

// Drops every log line: the failure paths log, and a log line per input would be all the fuzzer does.
void silenceLogs();

// Creates the node's 51 segments once for the life of the process and returns the creating view.
// Segments left by an earlier run that died are taken over, and removed when the process ends.
Pelmora &segments(unsigned node);

// Ends the process when the view did not attach the node's segments: the target would test nothing.
void requireSegments(const Pelmora &view);

// An input as a list of patches, each [area selector u8][offset u24 LE][length u16 LE][bytes]: the
// selector picks one of `areas` (modulo their count), the offset wraps inside the area's patchable
// part and the bytes are cut at its end and at the end of the input.
void applyPatches(const std::uint8_t *data, std::size_t size, const TDataP &areas, const std::vector<unsigned> &choice);

// The part of area a that patches reach: the whole area, but of StringTable the records that the
// string blocks use (1 to 7168).
std::uint32_t patchableSize(unsigned a);

// The areas that the patches of the mailbox and walk targets choose from, in selector order. New
// areas go at the end, so the selectors of kept inputs keep their meaning.
std::vector<unsigned> mailboxAreas();
std::vector<unsigned> walkAreas();
// The files of a node folder that the engine reads at its start, in the selector order of the
// start-up target: the area images "Vam<a>" (each saved area once), then the retained files
// "AutoVam<a>".
struct NodeFile {
    unsigned area;
    bool retained;
};
std::vector<NodeFile> nodeFiles();
unsigned selectorOf(const std::vector<NodeFile> &files, unsigned area, bool retained);

// Selector of area a in such a list.
unsigned selectorOf(const std::vector<unsigned> &choice, unsigned a);

// The same format, for the seed generator.
void appendPatch(std::vector<std::uint8_t> &out, unsigned selector, std::uint32_t offset, const std::uint8_t *bytes,
                 std::uint16_t length);
// Patches for every run of non-zero bytes of an area (runs closer than 8 bytes are merged).
void appendArea(std::vector<std::uint8_t> &out, unsigned selector, const std::uint8_t *area, std::uint32_t size);

} // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
