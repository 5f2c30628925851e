#include "thornel.h"

#include "nodefiles.h"
#include "programpaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace station;

namespace {

constexpr unsigned kSaveRequestBase = 22;
constexpr unsigned kEngineStartedByte = 163;

constexpr std::uint32_t longestRegion()
{
    std::uint32_t longest = 0;
    for (const RetainedRegion &r : kRetainedRegion)
        longest = r.length > longest ? r.length : longest;
    return longest;
}
constexpr std::uint32_t kRetainedMax = longestRegion();

// Replaces the file as a whole: a power loss leaves the old file or the new one, never a torn one.
// Returns 0, or the errno of the step that failed; a failure leaves no "<name>.new" behind.
int replaceFile(const QString &path, const unsigned char *data, std::size_t length)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    // Non-blocking: a FIFO that took the temporary's name since the start fails (ENXIO) instead of
    // waiting for a reader.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return errno;
    int error = files::writeAll(fd, data, length);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return error;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

} // namespace

Thornel::Thornel(unsigned int node, QObject *parent, const QString &programDir)
    : QObject(parent), nodeNo(node)
{
    programDir_ = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    removeLeftovers();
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
    return paths::below(programDir_, paths::areaImage(nodeNo, area));
}

QString Thornel::retainedPath(unsigned area) const
{
    return paths::below(programDir_, paths::retainedFile(nodeNo, area));
}

// A pass that was killed leaves its temporary file; one of an area that is never saved again
// would stay for good. Whatever kind of entry holds the name goes, but for a folder that is not
// empty: that is named once, and the saves of its file then report their failure.
void Thornel::removeLeftovers() const
{
    auto remove = [this](const QString &place) {
        const QByteArray name = QFile::encodeName(paths::below(programDir_, place));
        if (::unlink(name.constData()) == 0 || errno == ENOENT || errno == ENOTDIR)
            return;
        int error = errno;
        if (error == EISDIR) // how unlink refuses a folder; an empty one goes like a file
            error = ::rmdir(name.constData()) == 0 ? 0 : errno;
        if (error != 0)
            qWarning().noquote() << place + QStringLiteral(" not removed: ") + qt_error_string(error);
    };
    for (unsigned i = 0; i < kSaveCount; ++i) {
        if (firstInSaveIndex(i))
            remove(paths::areaImage(nodeNo, kSaveIndex[i]) + QStringLiteral(".new"));
    }
    for (const RetainedRegion &region : kRetainedRegion)
        remove(paths::retainedFile(nodeNo, region.area) + QStringLiteral(".new"));
}

// The node folder is made one level deep: without "VamData" nothing is ever written, and that
// is no failure to report (-1).
int Thornel::prepareNodeFolder() const
{
    const QByteArray data = QFile::encodeName(paths::below(programDir_, paths::dataFolder()));
    struct stat st {};
    if (::stat(data.constData(), &st) != 0 && errno == ENOENT)
        return -1;
    const QByteArray folder = QFile::encodeName(paths::below(programDir_, paths::nodeFolder(nodeNo)));
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

void Thornel::report(int &lastError, const QString &place, int error)
{
    if (error == lastError)
        return;
    if (error != 0)
        qWarning().noquote() << place + QStringLiteral(" not saved: ") + qt_error_string(error);
    else
        qInfo().noquote() << place + QStringLiteral(" saved again");
    lastError = error;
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
        for (unsigned i = 0; i < kRetainedCount; ++i)
            updateRetained(i);
    }
}

bool Thornel::writeAreaImage(unsigned area)
{
    const TShMPointer &d = shmView->dataAreas[area];
    if (!shm::attached(d))
        return true; // nothing to save from an area this view does not hold
    int error = prepareNodeFolder();
    if (error < 0)
        return false;
    if (error == 0) {
        if (shm::read(d, 0, d.size, areaCopy[area]) != shm::Ok)
            return false;
        error = replaceFile(areaImagePath(area), areaCopy[area], d.size);
    }
    report(imageError_[area], paths::areaImage(nodeNo, area), error);
    return error == 0;
}

void Thornel::updateRetained(unsigned index)
{
    const RetainedRegion &region = kRetainedRegion[index];
    const TShMPointer &d = shmView->dataAreas[region.area];
    if (!shm::attached(d))
        return;
    const int folderError = prepareNodeFolder();
    if (folderError < 0)
        return;
    const QString place = paths::retainedFile(nodeNo, region.area);
    if (folderError != 0) {
        report(retainedError_[index], place, folderError);
        return;
    }
    unsigned char *bytes = areaCopy[region.area] + region.first;
    if (shm::read(d, region.first, region.length, bytes) != shm::Ok)
        return;
    const char *raw = reinterpret_cast<const char *>(bytes);
    const QByteArray fresh = QCryptographicHash::hash(QByteArray::fromRawData(raw, static_cast<int>(region.length)),
                                                      QCryptographicHash::Md5);
    // One byte more than the region: a longer file does not hold it either. An entry that is not a
    // regular file counts as missing and is replaced (a folder fails that, and is reported).
    unsigned char stored[kRetainedMax + 1];
    const files::ReadResult read = files::readStart(retainedPath(region.area), stored, region.length + 1);
    QByteArray old;
    if (read.bytes >= 0)
        old = QCryptographicHash::hash(QByteArray::fromRawData(reinterpret_cast<const char *>(stored),
                                                               static_cast<int>(read.bytes)),
                                       QCryptographicHash::Md5);
    // A file that already holds the region counts as saved.
    report(retainedError_[index], place, old == fresh ? 0 : replaceFile(retainedPath(region.area), bytes, region.length));
}
