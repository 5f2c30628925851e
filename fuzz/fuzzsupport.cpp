/*
 * Gives the fuzz targets one process-wide set of segments and converts between input bytes and
 * area contents. applyPatches decodes the six-byte header that appendPatch writes, so the two must
 * change together. Selectors are plain positions in the lists built here, and selectorOf turns an
 * area back into such a position; reordering a list changes what kept inputs mean.
 */
#include "fuzzsupport.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzzing {

unsigned nodeFor(unsigned index)
{
#ifdef FUZZ_REPLAY
    // For the indexes 0 to 3 that the targets pass, a replay takes nodes 304 to 307 and a fuzzing
    // run 300 to 303, so the two never share segments.
    return 304 + index;
#else
    return 300 + index;
#endif
}

namespace {
void drop(QtMsgType, const QMessageLogContext &, const QString &) {}

std::unique_ptr<Pelmora> &creator()
{
    static std::unique_ptr<Pelmora> view;
    return view;
}
} // namespace

void silenceLogs()
{
    qInstallMessageHandler(drop);
}

Pelmora &segments(unsigned node)
{
    // The node number counts only in the first call; later calls get the existing view whatever
    // they pass.
    std::unique_ptr<Pelmora> &view = creator();
    if (!view) {
        view = std::make_unique<Pelmora>(node);
        view->InitStructTVAMSharedMemory();
        view->InitStructPHYSharedMemory();
        // Creation fails only for segments that a run that died left behind: attach to those.
        auto make = [&](TShMPointer &d) {
            // The result of the attach is not looked at here: requireSegments is what notices a
            // data area that stayed unattached.
            if (view->CreateSharedMemory(&d, 1) != 0)
                view->OpenSharedMemoryIndex(&d);
        };
        for (unsigned a = 0; a < view->areaCount; ++a)
            make(view->dataAreas[a]);
        for (unsigned k = 0; k < view->phyCount; ++k)
            make(view->phyAreas[k]);
        // The view goes with the process's static objects at exit(), which is how libFuzzer ends a
        // run; the last detach removes the segments.
    }
    return *view;
}

void requireSegments(const Pelmora &view)
{
    for (unsigned a = 0; a < station::kAreaCount; ++a)
        if (!shm::attached(view.dataAreas[a])) {
            std::fprintf(stderr, "segments of node %u not attached\n", view.nodeNo);
            std::abort();
        }
}

void applyPatches(const std::uint8_t *data, std::size_t size, const TDataP &areas, const std::vector<unsigned> &choice)
{
    std::size_t p = 0;
    // A tail shorter than a header ends the loop, so an input of any length is accepted.
    while (p + 6 <= size) {
        const unsigned a = choice[data[p] % choice.size()];
        const std::uint32_t areaSize = patchableSize(a);
        const std::uint32_t offset = (data[p + 1] | data[p + 2] << 8 | std::uint32_t(data[p + 3]) << 16) % areaSize;
        std::size_t length = data[p + 4] | data[p + 5] << 8;
        p += 6;
        if (length > size - p)
            length = size - p;
        // With 1000 patchable bytes, offset 1003 has wrapped to 3, and 20 bytes at offset 990 are
        // cut to 10. The position then advances by those 10, so the bytes cut off are read as the
        // next header.
        if (length > areaSize - offset)
            length = areaSize - offset;
        std::memcpy(areas.area[a] + offset, data + p, length);
        p += length;
    }
}

std::uint32_t patchableSize(unsigned a)
{
    return a == station::StringTable ? 7168 * station::kStringRecordSize : station::kAreaSize[a];
}

std::vector<unsigned> mailboxAreas()
{
    using namespace station;
    return {CommandMailbox, MainTaskList, TaskTable, ProgramTable, ElementTable};
}

// The tables first, then every other area but the three largest (StringTable, Spare28, MessageQueue),
// then the string records of StringTable.
std::vector<unsigned> walkAreas()
{
    using namespace station;
    std::vector<unsigned> out = {MainTaskList, TaskTable, ProgramTable, ElementTable};
    // ElementTable's size is the limit that keeps the largest areas out. The four tables are
    // skipped because they are already listed, which leaves each area with one selector.
    for (unsigned a = 0; a < kAreaCount; ++a)
        if (kAreaSize[a] <= kAreaSize[ElementTable] && a != MainTaskList && a != TaskTable && a != ProgramTable &&
            a != ElementTable)
            out.push_back(a);
    out.push_back(StringTable);
    return out;
}

std::vector<NodeFile> nodeFiles()
{
    std::vector<NodeFile> out;
    for (unsigned a : station::kSaveIndex) {
        // kSaveIndex may name an area more than once; only its first mention gets a selector.
        bool listed = false;
        for (const NodeFile &f : out)
            listed = listed || f.area == a;
        if (!listed)
            out.push_back({a, false});
    }
    for (const station::RetainedRegion &r : station::kRetainedRegion)
        out.push_back({r.area, true});
    return out;
}

// An absent file also yields 0, the selector of the first entry, so callers must ask for files
// that are in the list.
unsigned selectorOf(const std::vector<NodeFile> &files, unsigned area, bool retained)
{
    for (unsigned i = 0; i < files.size(); ++i)
        if (files[i].area == area && files[i].retained == retained)
            return i;
    return 0;
}

unsigned selectorOf(const std::vector<unsigned> &choice, unsigned a)
{
    for (unsigned i = 0; i < choice.size(); ++i)
        if (choice[i] == a)
            return i;
    return 0;
}

void appendPatch(std::vector<std::uint8_t> &out, unsigned selector, std::uint32_t offset, const std::uint8_t *bytes,
                 std::uint16_t length)
{
    // Little-endian, as applyPatches reads it. A selector above 255 or an offset of 2^24 or more
    // would lose its high bits here.
    const std::uint8_t header[6] = {static_cast<std::uint8_t>(selector), static_cast<std::uint8_t>(offset),
                                    static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset >> 16),
                                    static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    out.insert(out.end(), header, header + 6);
    out.insert(out.end(), bytes, bytes + length);
}

void appendArea(std::vector<std::uint8_t> &out, unsigned selector, const std::uint8_t *area, std::uint32_t size)
{
    std::uint32_t i = 0;
    while (i < size) {
        if (area[i] == 0) {
            ++i;
            continue;
        }
        std::uint32_t end = i;
        std::uint32_t last = i;
        // Stops 8 bytes after the last non-zero one: non-zero bytes at 0 and 7 share a patch, at 0
        // and 8 they do not. The second limit keeps the length within its 16 bits.
        while (end < size && end - last < 8 && end - i < 65535) {
            if (area[end] != 0)
                last = end;
            ++end;
        }
        appendPatch(out, selector, i, area + i, static_cast<std::uint16_t>(last + 1 - i));
        i = last + 1;
    }
}

} // namespace fuzzing
