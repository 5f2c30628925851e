/*
 * Creates, attaches and frees one node's shared-memory segments, and copies bytes in and out of
 * them under each segment's lock. A descriptor goes through prepare, which gives it a handle, key
 * and size, then through create or attach, which sets pData, and at last through
 * DestroySharedMemory, which zeroes it. Processes meet on a segment because the same node, kind
 * and number give the same key. ReadShM and WriteShM check their signed ranges and then pass on to
 * the shm functions, whose copies run inside shm::locked.
 */
#include "pelmora.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSharedMemory>
#include <QtDebug>

#include <cstring>

using namespace station;

Pelmora::Pelmora(unsigned int node)
    : nodeNo(node), areaCount(kAreaCount), saveCount(kSaveCount), phyCount(kPhyCount)
{
    std::memcpy(areaSize, kAreaSize, sizeof areaSize);
    std::memcpy(phyIndex, kPhyIndex, sizeof phyIndex);
    std::memcpy(saveIndex, kSaveIndex, sizeof saveIndex);
    std::memset(dataAreas, 0, sizeof dataAreas);
    std::memset(phyAreas, 0, sizeof phyAreas);
}

Pelmora::~Pelmora()
{
    // Each call stops at the first entry that has no handle or does not detach, so the loops below
    // delete what is left. Entries already destroyed are zeroed, and deleting their null handle
    // does nothing.
    DestroySharedMemory(phyAreas, phyCount);
    DestroySharedMemory(dataAreas, areaCount);
    // Descriptors that were prepared but never attached still own their handle.
    for (TShMPointer &d : dataAreas)
        delete d.pShareMemory;
    for (TShMPointer &d : phyAreas)
        delete d.pShareMemory;
}

void Pelmora::prepare(TShMPointer *d, const char *kind, unsigned int number, std::uint32_t size)
{
    if (!d->pShareMemory)
        d->pShareMemory = new QSharedMemory;
    // Node 3, kind Vam, number 12 gives "SMNode3Vam12". The longest key, with two ten-digit
    // numbers and "Phsc", has 30 characters and fits in key with its terminator.
    std::snprintf(d->key, sizeof d->key, "SMNode%u%s%u", nodeNo, kind, number);
    d->size = size;
    d->pData = nullptr;
}

void Pelmora::InitStructTVAMSharedMemory()
{
    for (unsigned a = 0; a < areaCount; ++a)
        prepare(&dataAreas[a], "Vam", a, areaSize[a]);
}

void Pelmora::InitStructPHYSharedMemory()
{
    // A mirror is named by its own index k but takes the size of the area that phyIndex[k] points
    // to.
    for (unsigned k = 0; k < phyCount; ++k)
        prepare(&phyAreas[k], "Phsc", k, areaSize[phyIndex[k]]);
}

// The descriptor must be zeroed before its first use, because prepare allocates a handle only when
// pShareMemory is null. An area number out of range leaves it untouched.
void Pelmora::InitSharedMemoryIndex(TShMPointer *d, unsigned int areaNo)
{
    if (areaNo < areaCount)
        prepare(d, "Vam", areaNo, areaSize[areaNo]);
}

// Goes on after a failure, so each entry is tried and its handle keeps its own error. The result
// is the code of the last failure, or 0.
int Pelmora::CreateSharedMemory(TShMPointer *first, unsigned int count)
{
    int result = 0;
    for (unsigned i = 0; i < count; ++i) {
        TShMPointer &d = first[i];
        if (!d.pShareMemory) {
            qInfo("%s", "_ShMPt->pShareMemory == nullptr ");
            result = -1;
            continue;
        }
        d.pShareMemory->setKey(QString::fromLatin1(d.key));
        if (!d.pShareMemory->create(static_cast<int>(d.size), QSharedMemory::ReadWrite)) {
            qInfo().noquote() << QString::fromLatin1(d.key) << "CreateSharedMemorys err:"
                              << static_cast<int>(d.pShareMemory->error())
                              << QStringLiteral("\"%1\"").arg(d.pShareMemory->errorString());
            result = -2;
        }
        // data() is null on a handle that is not attached, so a failed create leaves shm::attached
        // false.
        d.pData = static_cast<unsigned char *>(d.pShareMemory->data());
    }
    return result;
}

int Pelmora::CreatAllSharedMemory()
{
    InitStructTVAMSharedMemory();
    const int result = CreateSharedMemory(dataAreas, areaCount);
    // The mirrors are not even prepared when an area failed. Areas created so far stay attached
    // until they are destroyed.
    if (result != 0)
        return result;
    InitStructPHYSharedMemory();
    return CreateSharedMemory(phyAreas, phyCount);
}

int Pelmora::attach(TShMPointer *d)
{
    if (!d->pShareMemory) {
        qInfo("%s", "_ShMPt->pShareMemory == nullptr");
        return -1;
    }
    QSharedMemory &handle = *d->pShareMemory;
    handle.setKey(QString::fromLatin1(d->key));
    if (!handle.attach(QSharedMemory::ReadWrite)) {
        qInfo().noquote() << "OpenSharedMemory err:" << QStringLiteral("\"%1\"").arg(handle.errorString());
        return -2;
    }
    // A segment left smaller by an older layout must never be copied into at full size.
    if (handle.size() < static_cast<qint64>(d->size)) {
        qInfo().noquote() << "OpenSharedMemory err:"
                          << QStringLiteral("\"%1 has %2 bytes, %3 expected\"")
                                 .arg(QString::fromLatin1(d->key))
                                 .arg(handle.size())
                                 .arg(d->size);
        // Detached without setting pData, so the shm functions refuse this descriptor.
        handle.detach();
        return -2;
    }
    d->pData = static_cast<unsigned char *>(handle.data());
    return 0;
}

// Unlike CreateSharedMemory, stops at the first failure: earlier entries stay attached and later
// ones are not tried.
int Pelmora::OpenSharedMemory(TShMPointer *first, unsigned int count)
{
    for (unsigned i = 0; i < count; ++i) {
        const int result = attach(&first[i]);
        if (result != 0)
            return result;
    }
    return 0;
}

int Pelmora::OpenSharedMemoryIndex(TShMPointer *d)
{
    return attach(d);
}

int Pelmora::DestroySharedMemory(TShMPointer *first, unsigned int count)
{
    for (unsigned i = 0; i < count; ++i) {
        TShMPointer &d = first[i];
        if (!d.pShareMemory) {
            qDebug("%s", "_ShMPt.pShareMemory == nullptr");
            return 1;
        }
        // detach also fails on a handle that was never attached. The entry then keeps its handle,
        // and the entries after it are not reached.
        if (!d.pShareMemory->detach()) {
            qInfo().noquote() << "DestroySharedMemorys err:"
                              << QStringLiteral("\"%1\"").arg(d.pShareMemory->errorString());
            return -2;
        }
        delete d.pShareMemory;
        std::memset(&d, 0, sizeof d);
    }
    return 0;
}

static bool rangeInside(int offset, int length, std::uint32_t size)
{
    // The signs are tested before the casts: offset -1 with length 1 would otherwise wrap to a sum
    // of 0 and pass. With size 100, offset 90 and length 10 just fit.
    return offset >= 0 && length >= 0 && static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) <= size;
}

int Pelmora::ReadShM(TShMPointer d, int offset, int length, unsigned char *destination)
{
    if (!shm::attached(d)) {
        qDebug("%s", "ShMPt.pShareMemory == nullptr");
        return 1;
    }
    if (!rangeInside(offset, length, d.size))
        return 2;
    return shm::read(d, static_cast<std::size_t>(offset), static_cast<std::size_t>(length), destination);
}

int Pelmora::WriteShM(TShMPointer d, int offset, int length, const unsigned char *source)
{
    if (!shm::attached(d)) {
        qDebug("%s", "ShMPt.pShareMemory == nullptr");
        return 1;
    }
    if (!rangeInside(offset, length, d.size))
        return 2;
    return shm::write(d, static_cast<std::size_t>(offset), static_cast<std::size_t>(length), source);
}

// Spins on the event loop instead of sleeping, so other handlers of the calling thread can run
// before it returns. A slow handler lengthens the wait, and 0 or less returns at once.
void Pelmora::mysleep(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents();
}

std::int64_t Pelmora::getSystemTime()
{
    return QDateTime::currentMSecsSinceEpoch();
}

namespace shm {

bool lock(const TShMPointer &d)
{
    return d.pShareMemory->lock();
}

void unlock(const TShMPointer &d)
{
    d.pShareMemory->unlock();
}

Result read(const TShMPointer &d, std::size_t offset, std::size_t length, void *destination)
{
    return locked(d, offset, length, [&](const unsigned char *p) { std::memcpy(destination, p, length); });
}

Result write(const TShMPointer &d, std::size_t offset, std::size_t length, const void *source)
{
    return locked(d, offset, length, [&](unsigned char *p) { std::memcpy(p, source, length); });
}

Result take(const TShMPointer &d, std::size_t offset, std::size_t length, void *destination)
{
    // With separate read and clear calls, bytes that another process wrote in between would be
    // zeroed without having been copied.
    return locked(d, offset, length, [&](unsigned char *p) {
        std::memcpy(destination, p, length);
        std::memset(p, 0, length);
    });
}

Result clear(const TShMPointer &d, std::size_t offset, std::size_t length)
{
    return locked(d, offset, length, [&](unsigned char *p) { std::memset(p, 0, length); });
}

} // namespace shm
