#include "thornel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace station;

namespace {

constexpr unsigned kSaveRequestBase = 22;
constexpr unsigned kEngineStartedByte = 163;

bool writeAll(int fd, const unsigned char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file as a whole: a power loss leaves the old file or the new one, never a torn one.
bool replaceFile(const QString &path, const unsigned char *data, std::size_t length)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data, length) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// The node folder is made one level deep: without "VamData" nothing is ever written.
void makeNodeFolder(const QString &nodeDir)
{
    QDir().mkdir(nodeDir);
}

} // namespace

Thornel::Thornel(unsigned int node, QObject *parent, const QString &programDir)
    : QObject(parent), nodeNo(node)
{
    const QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    nodeDir_ = QStringLiteral("%1/VamData/%2#Node").arg(dir).arg(node);
    shmView = new Pelmora(node);
    shmView->InitStructTVAMSharedMemory();
    shmView->OpenSharedMemory(shmView->dataAreas, shmView->areaCount);
    shmView->InitStructPHYSharedMemory();
    shmView->OpenSharedMemory(shmView->phyAreas, shmView->phyCount);
    for (unsigned a = 0; a < kAreaCount; ++a)
        areaCopy[a] = static_cast<unsigned char *>(std::calloc(shmView->dataAreas[a].size, 1));
}

Thornel::~Thornel()
{
    for (unsigned char *copy : areaCopy)
        std::free(copy);
    delete shmView;
}

std::int64_t Thornel::getSystemTime()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString Thornel::areaImagePath(unsigned area) const
{
    return QStringLiteral("%1/Vam%2").arg(nodeDir_).arg(area);
}

QString Thornel::retainedPath(unsigned area) const
{
    return QStringLiteral("%1/AutoVam%2").arg(nodeDir_).arg(area);
}

void Thornel::readStartedMark()
{
    unsigned char mark[2];
    if (shm::read(shmView->dataAreas[SaveControl], kEngineStartedByte, 2, mark) == shm::Ok)
        startedCopy = le::u16(mark);
}

void Thornel::stop()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        running = false;
    }
    wake_.notify_all();
}

void Thornel::Kernel()
{
    if (!running)
        return;
    while (running) {
        if (startedCopy == 0) {
            std::unique_lock<std::mutex> lock(waitMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !running; });
        }
        // Monotonic, so a step of the wall clock neither stalls nor rushes the passes.
        QElapsedTimer timer;
        timer.start();
        pass();
        const qint64 elapsed = timer.elapsed() % 65536;
        if (elapsed <= kPassMs) {
            std::unique_lock<std::mutex> lock(waitMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(kPassMs - elapsed), [this] { return !running; });
        }
    }
    // The engine has stopped before its worker: one last pass saves what its last cycle requested.
    pass();
}

void Thornel::pass()
{
    if (startedCopy == 0)
        readStartedMark();

    unsigned char requests[kAreaCount] = {};
    shm::take(shmView->dataAreas[SaveControl], kSaveRequestBase, kAreaCount, requests);
    for (unsigned a = 0; a < kAreaCount; ++a)
        pending_[a] = pending_[a] || requests[a] == 1;

    // Area 20 stands twice in the list and is written twice; any failure keeps its request.
    bool retry[kAreaCount] = {};
    for (unsigned i = 0; i < kSaveCount; ++i) {
        const unsigned a = kSaveIndex[i];
        if (pending_[a] && !writeAreaImage(a))
            retry[a] = true;
    }
    std::memcpy(pending_, retry, sizeof pending_);

    if (startedCopy != 0) {
        for (const RetainedRegion &region : kRetainedRegion)
            updateRetained(region);
    }
}

bool Thornel::writeAreaImage(unsigned area)
{
    const TShMPointer &d = shmView->dataAreas[area];
    if (!shm::attached(d))
        return true; // nothing to save from an area this view does not hold
    makeNodeFolder(nodeDir_);
    if (shm::read(d, 0, d.size, areaCopy[area]) != shm::Ok)
        return false;
    return replaceFile(areaImagePath(area), areaCopy[area], d.size);
}

void Thornel::updateRetained(const RetainedRegion &region)
{
    const TShMPointer &d = shmView->dataAreas[region.area];
    if (!shm::attached(d))
        return;
    makeNodeFolder(nodeDir_);
    unsigned char *bytes = areaCopy[region.area] + region.first;
    if (shm::read(d, region.first, region.length, bytes) != shm::Ok)
        return;
    const char *raw = reinterpret_cast<const char *>(bytes);
    const QByteArray fresh = QCryptographicHash::hash(QByteArray::fromRawData(raw, static_cast<int>(region.length)),
                                                      QCryptographicHash::Md5);
    QByteArray old;
    QFile file(retainedPath(region.area));
    if (file.open(QIODevice::ReadOnly)) {
        old = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5);
        file.close();
    }
    if (old != fresh)
        replaceFile(retainedPath(region.area), bytes, region.length);
}
