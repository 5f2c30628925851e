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
// Returns 0, or the errno of the step that failed, as whyNotWritten reads it; a failure leaves no
// "<name>.new" behind.
int replaceFile(const QString &path, const unsigned char *data, std::size_t length)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Non-blocking: a FIFO that took the temporary's name since the start fails (ENXIO) instead of
    // waiting for a reader.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return files::whyNotWritten(errno, folder);
    files::keepOwnerAccess(fd);
    int error = files::writeAll(fd, data, length);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return files::whyNotWritten(error, folder);
    }
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

} // namespace

Thornel::Thornel(unsigned int node, QObject *parent, const QString &programDir, FolderGuard guard)
    : QObject(parent), nodeNo(node), guard_(std::move(guard))
{
    programDir_ = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    QString notYet;
    mayWrite(&notYet);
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
        // A read-only folder refuses to unlink even a name that is not there.
        struct stat st {};
        if ((::lstat(name.constData(), &st) != 0 && errno == ENOENT) || ::unlink(name.constData()) == 0 ||
            errno == ENOENT || errno == ENOTDIR)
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

Thornel::Folder Thornel::mayWrite(QString *fault)
{
    const QByteArray data = QFile::encodeName(paths::below(programDir_, paths::dataFolder()));
    struct stat st {};
    if (::stat(data.constData(), &st) != 0 && errno == ENOENT)
        return Folder::Absent;
    *fault = guard_ ? guard_() : QString();
    if (!fault->isEmpty())
        return Folder::Refused;
    // Only now is a leftover surely no other writer's file.
    if (leftoversLeft_) {
        leftoversLeft_ = false;
        removeLeftovers();
    }
    return Folder::Ready;
}

// The node folder is made one level deep: without "VamData" nothing is ever written.
Thornel::Folder Thornel::nodeFolder(QString *fault)
{
    if (!folderKnown_) {
        folderKnown_ = true;
        folderFault_.clear();
        folder_ = mayWrite(&folderFault_);
        const QByteArray folder = QFile::encodeName(paths::below(programDir_, paths::nodeFolder(nodeNo)));
        if (folder_ == Folder::Ready && ::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
            folder_ = Folder::Refused;
            folderFault_ = qt_error_string(errno);
        }
        struct stat made {};
        if (folder_ == Folder::Ready && ::lstat(folder.constData(), &made) == 0 && S_ISDIR(made.st_mode))
            if (const mode_t mode = files::withOwnerAccess(made))
                ::chmod(folder.constData(), mode);
    }
    *fault = folderFault_;
    return folder_;
}

void Thornel::report(QString &lastFault, const QString &place, const QString &fault)
{
    if (fault == lastFault)
        return;
    if (!fault.isEmpty())
        qWarning().noquote() << place + QStringLiteral(" not saved: ") + fault;
    else
        qInfo().noquote() << place + QStringLiteral(" saved again");
    lastFault = fault;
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
    folderKnown_ = false;
    if (startedCopy == 0)
        readStartedMark();

    unsigned char requests[kAreaCount] = {};
    shm::take(shmView->dataAreas[SaveControl], kSaveRequestBase, kAreaCount, requests);
    for (unsigned a = 0; a < kAreaCount; ++a)
        pending_[a] = pending_[a] || requests[a] == 1;

    // The retained files first: a load lays each over its area image, so the image must never hold
    // a region newer than its file, whatever fails or cuts the pass short. A request for the area
    // comes from a publication, so its region is the engine's even before the started mark is.
    for (unsigned i = 0; i < kRetainedCount; ++i) {
        if (startedCopy != 0 || pending_[kRetainedRegion[i].area])
            updateRetained(i);
    }

    // Area 20 stands twice in the list and is written twice; any failure keeps its request.
    bool retry[kAreaCount] = {};
    for (unsigned i = 0; i < kSaveCount; ++i) {
        const unsigned a = kSaveIndex[i];
        if (pending_[a] && !writeAreaImage(a))
            retry[a] = true;
    }
    std::memcpy(pending_, retry, sizeof pending_);
}

bool Thornel::writeAreaImage(unsigned area)
{
    const TShMPointer &d = shmView->dataAreas[area];
    if (!shm::attached(d))
        return true; // nothing to save from an area this view does not hold
    QString fault;
    const Folder folder = nodeFolder(&fault);
    if (folder == Folder::Absent)
        return false;
    if (folder == Folder::Ready) {
        if (shm::read(d, 0, d.size, areaCopy[area]) != shm::Ok)
            return false;
        // The image holds the region as its retained file does, which a load lays over it: a value
        // newer than that file waits for the file, so a load never takes an older one over it.
        for (unsigned i = 0; i < kRetainedCount; ++i) {
            const RetainedRegion &region = kRetainedRegion[i];
            unsigned char stored[kRetainedMax];
            const std::int64_t n =
                region.area == area ? files::readStart(retainedPath(area), stored, region.length).bytes : -1;
            if (n > 0)
                std::memcpy(areaCopy[area] + region.first, stored, static_cast<std::size_t>(n));
        }
        const int error = replaceFile(areaImagePath(area), areaCopy[area], d.size);
        fault = error != 0 ? qt_error_string(error) : QString();
    }
    report(imageFault_[area], paths::areaImage(nodeNo, area), fault);
    return fault.isEmpty();
}

void Thornel::updateRetained(unsigned index)
{
    const RetainedRegion &region = kRetainedRegion[index];
    const TShMPointer &d = shmView->dataAreas[region.area];
    if (!shm::attached(d))
        return;
    QString fault;
    const Folder folder = nodeFolder(&fault);
    if (folder == Folder::Absent)
        return;
    const QString place = paths::retainedFile(nodeNo, region.area);
    if (folder == Folder::Refused) {
        report(retainedFault_[index], place, fault);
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
    const int error = old == fresh ? 0 : replaceFile(retainedPath(region.area), bytes, region.length);
    report(retainedFault_[index], place, error != 0 ? qt_error_string(error) : QString());
}
