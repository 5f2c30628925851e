// A process-local view of one node's shared-memory segments.
#pragma once

#include "areatable.h"

#include <cstddef>
#include <cstdint>

class QSharedMemory;

// One segment: empty (all zero), prepared (handle, key, size) or attached (pData set).
struct TShMPointer {
    QSharedMemory *pShareMemory;
    char key[32];
    std::uint32_t size;
    unsigned char *pData;
};

class Pelmora {
public:
    explicit Pelmora(unsigned int nodeNo);
    ~Pelmora();
    Pelmora(const Pelmora &) = delete;
    Pelmora &operator=(const Pelmora &) = delete;

    void InitStructTVAMSharedMemory();
    void InitStructPHYSharedMemory();
    int CreateSharedMemory(TShMPointer *first, unsigned int count);
    int CreatAllSharedMemory();
    int OpenSharedMemory(TShMPointer *first, unsigned int count);
    void InitSharedMemoryIndex(TShMPointer *descriptor, unsigned int areaNo);
    int OpenSharedMemoryIndex(TShMPointer *descriptor);
    int DestroySharedMemory(TShMPointer *first, unsigned int count);
    int ReadShM(TShMPointer descriptor, int offset, int length, unsigned char *destination);
    int WriteShM(TShMPointer descriptor, int offset, int length, const unsigned char *source);

    static void mysleep(int milliseconds);
    static std::int64_t getSystemTime();

    std::uint32_t nodeNo;
    std::uint32_t areaSize[station::kAreaCount];
    std::uint32_t phyIndex[station::kPhyCount];
    std::uint32_t saveIndex[station::kSaveCount];
    TShMPointer dataAreas[station::kAreaCount + 1];
    TShMPointer phyAreas[station::kPhyCount];
    std::uint32_t areaCount;
    std::uint32_t saveCount;
    std::uint32_t phyCount;

private:
    void prepare(TShMPointer *descriptor, const char *kind, unsigned int number, std::uint32_t size);
    int attach(TShMPointer *descriptor);
};

// Locked access to an attached segment, the one way every component touches segment bytes.
// Nothing is copied unless the descriptor is attached, the range lies inside the segment and
// the segment's lock was taken; the lock is held for this one copy only.
namespace shm {
enum Result { Ok = 0, NotAttached = 1, OutOfRange = 2, LockFailed = 3 };

inline bool attached(const TShMPointer &d) { return d.pData != nullptr; }
bool lock(const TShMPointer &d);
void unlock(const TShMPointer &d);

// Runs use(segment bytes + offset) under the segment's lock, when the range lies inside it.
template <typename Use>
Result locked(const TShMPointer &d, std::size_t offset, std::size_t length, Use use)
{
    if (!attached(d) || !d.pShareMemory)
        return NotAttached;
    if (offset > d.size || length > d.size - offset)
        return OutOfRange;
    if (!lock(d))
        return LockFailed;
    use(d.pData + offset);
    unlock(d);
    return Ok;
}

Result read(const TShMPointer &d, std::size_t offset, std::size_t length, void *destination);
Result write(const TShMPointer &d, std::size_t offset, std::size_t length, const void *source);
// Copies the range out and zeroes it under one hold.
Result take(const TShMPointer &d, std::size_t offset, std::size_t length, void *destination);
Result clear(const TShMPointer &d, std::size_t offset, std::size_t length);
} // namespace shm
