/*
 * Checks how shared memory areas become files under VamData/<node>#Node in a temporary directory.
 * A Pelmora creates the segments, the tests change them and set request bytes in SaveControl, and
 * a Thornel on the same node turns them into files when its pass() is called; the last case runs
 * its Kernel on a QThread instead. Results are read back as file contents, inode numbers and
 * captured log lines. Two kinds of file are covered: VamN, a whole area saved on request, and
 * AutoVam21 to AutoVam23, the tail of an area saved when it changes after the started mark. Each
 * case has a node number of its own, so their segments stay apart.
 */
#include "logcapture.h"
#include "pelmora.h"
#include "segments.h"
#include "testnodes.h"
#include "thornel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace station;

namespace {

// Request bytes lie one per area from this offset in SaveControl, so the request for area 20 is
// byte 22 + 20 = 42.
constexpr unsigned kRequest = 22;
constexpr unsigned kStarted = 163;

class Persistence : public ::testing::Test {
protected:
    // The assertions in here return from this method alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the case as well. Pass false for withVamData when the folder
    // is to be missing, or when the case has made it already: mkdir fails on a folder that exists.
    void start(unsigned n, bool withVamData = true)
    {
        node = n;
        ASSERT_TRUE(dir.isValid());
        if (withVamData) {
            ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("VamData")));
        }
        creator = std::make_unique<Pelmora>(node);
        ASSERT_EQ(creator->CreatAllSharedMemory(), 0);
        worker = std::make_unique<Thornel>(node, nullptr, dir.path());
    }
    void TearDown() override
    {
        // The worker goes before the creator whose segments it works on, and the count is taken
        // after both are gone.
        worker.reset();
        creator.reset();
        EXPECT_EQ(testing_support::existingSegments(node), 0);
    }

    void request(unsigned area, unsigned char value = 1)
    {
        ASSERT_EQ(creator->WriteShM(creator->dataAreas[SaveControl], static_cast<int>(kRequest + area), 1, &value), 0);
    }
    void markStarted()
    {
        // Two bytes, low byte first, give the value 1 that startedCopy shows after the next pass.
        const unsigned char one[2] = {1, 0};
        ASSERT_EQ(creator->WriteShM(creator->dataAreas[SaveControl], kStarted, 2, one), 0);
    }
    // Writes bytes at offset within the area. Literals that hold zero bytes need an explicit
    // length, as in QByteArray("\x3d\x00", 2), or they would be cut at the first zero.
    void fill(unsigned area, unsigned offset, QByteArray bytes)
    {
        ASSERT_EQ(creator->WriteShM(creator->dataAreas[area], static_cast<int>(offset), bytes.size(),
                                    reinterpret_cast<const unsigned char *>(bytes.constData())), 0);
    }
    // Built from node, so a case that prepares files before calling start() must set node first.
    QString nodeDir() const { return dir.path() + QStringLiteral("/VamData/") + QString::number(node) + QStringLiteral("#Node"); }
    // The file's name in the log: below the program directory.
    QString place(const char *name) const
    {
        return QStringLiteral("VamData/") + QString::number(node) + QStringLiteral("#Node/") + QLatin1String(name);
    }
    QByteArray file(const QString &name) const
    {
        // A missing file and an empty one both read as an empty array; use exists() where the
        // difference matters.
        QFile f(nodeDir() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString &name) const { return QFile::exists(nodeDir() + "/" + name); }
    // Tells a replaced file from an untouched one even when the contents are equal: a new file put
    // in place of the old brings another inode number. Returns 0 when the file cannot be examined.
    ino_t inode(const QString &name) const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(nodeDir() + "/" + name).constData(), &st) == 0 ? st.st_ino : 0;
    }

    unsigned node = 0;
    // Declared before creator and worker, so the directory is destroyed after them if a case ends
    // early.
    QTemporaryDir dir;
    std::unique_ptr<Pelmora> creator;
    std::unique_ptr<Thornel> worker;
};

} // namespace

TEST_F(Persistence, RequestsAreTakenClearedAndWrittenWhole)
{
    ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 0));
    // Bytes 1996 to 1999 are the last of the 2000, so finding them in Vam20 shows that the area
    // was written to its end.
    fill(RealMemory, 1996, QByteArray("\x01\x02\x03\x04", 4));
    fill(ElementTable, 0, QByteArray("\x3d\x00", 2));
    for (unsigned area : {20u, 39u, 15u, 16u, 17u, 24u})
        request(area);
    // The value 2 instead of 1: no Vam2 may appear, yet the byte is cleared like the others.
    request(2, 2);
    worker->pass();

    const QByteArray real = file(QStringLiteral("Vam20"));
    ASSERT_EQ(real.size(), 2000);
    EXPECT_EQ(real.right(4), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(file(QStringLiteral("Vam39")).size(), 720000);
    EXPECT_EQ(file(QStringLiteral("Vam24")).size(), 1); // one-byte spares are one byte
    for (const char *absent : {"Vam15", "Vam16", "Vam17", "Vam2", "AutoVam21"})
        EXPECT_FALSE(exists(QString::fromLatin1(absent))) << absent;
    EXPECT_TRUE(QDir(nodeDir()).entryList({QStringLiteral("*.new")}, QDir::Files).isEmpty());

    unsigned char requests[47];
    // Bytes 22 to 68 hold the requests of areas 0 to 46, so this also covers those that produced
    // no file.
    ASSERT_EQ(creator->ReadShM(creator->dataAreas[SaveControl], kRequest, 47, requests), 0);
    for (unsigned char r : requests)
        EXPECT_EQ(r, 0);

    // Spent requests are not written again; a new request is.
    fill(RealMemory, 0, QByteArray("\x09", 1));
    // The area now starts with 9 but its request byte is 0, so the file must keep the old 0 until
    // request(20) is made again.
    worker->pass();
    EXPECT_EQ(file(QStringLiteral("Vam20"))[0], '\0');
    request(20);
    worker->pass();
    EXPECT_EQ(file(QStringLiteral("Vam20"))[0], '\x09');
}

TEST_F(Persistence, RetainedFilesWaitForTheEngineAndChangeOnlyWithTheirRegion)
{
    ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 1));
    ASSERT_TRUE(QDir().mkpath(nodeDir()));
    {
        // Stands for a file saved by an earlier run. Its five bytes differ in length from the 200
        // of a real save, so a rewrite before the started mark would show.
        QFile old(nodeDir() + "/AutoVam21");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale");
    }
    // Offset 1800 plus 200 bytes ends at 2000: exactly the region kept in AutoVam21.
    fill(BoolVariables, 1800, QByteArray(200, '\x01'));
    worker->pass();
    EXPECT_EQ(file(QStringLiteral("AutoVam21")), QByteArray("stale"));
    EXPECT_FALSE(exists(QStringLiteral("AutoVam22")));

    markStarted();
    worker->pass();
    EXPECT_EQ(worker->startedCopy, 1);
    EXPECT_EQ(file(QStringLiteral("AutoVam21")), QByteArray(200, '\x01'));
    EXPECT_EQ(file(QStringLiteral("AutoVam22")), QByteArray(800, '\0'));
    EXPECT_EQ(file(QStringLiteral("AutoVam23")).size(), 800);

    const ino_t unchanged = inode(QStringLiteral("AutoVam22"));
    const ino_t changing = inode(QStringLiteral("AutoVam23"));
    // The region is the 800 bytes from 7200 to 7999, so this is its last byte and 7199 lies just
    // before it.
    fill(IntVariables, 7999, QByteArray("\x7f", 1));
    fill(IntVariables, 7199, QByteArray("\x55", 1)); // outside the region
    worker->pass();
    // An equal inode shows that the unchanged region's file was not even replaced by an identical
    // one.
    EXPECT_EQ(inode(QStringLiteral("AutoVam22")), unchanged);
    EXPECT_NE(inode(QStringLiteral("AutoVam23")), changing);
    EXPECT_EQ(file(QStringLiteral("AutoVam23")).right(1), QByteArray("\x7f", 1));
}

TEST_F(Persistence, AFailedWriteIsReportedOnceAndRetriedInTheNextPass)
{
    ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 2));
    LogCapture log;
    // A plain file where the node folder belongs: nothing can be written below it.
    {
        // Opening a path below a plain file fails with ENOTDIR, which is the reason text expected
        // in the log.
        QFile blocker(nodeDir());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    fill(Attributes, 43, QByteArray("\x01", 1));
    request(42);
    worker->pass();
    worker->pass();
    const QString failed = place("Vam42") + QStringLiteral(" not saved: Not a directory");
    EXPECT_EQ(log.texts(), QStringList{failed});
    EXPECT_EQ(log.messages()[0].type, QtWarningMsg);

    ASSERT_TRUE(QFile::remove(nodeDir()));
    // The file can appear only if the worker kept the request through both failed passes.
    worker->pass(); // no new request
    const QByteArray saved = file(QStringLiteral("Vam42"));
    ASSERT_EQ(saved.size(), 400);
    EXPECT_EQ(saved[43], '\x01');
    EXPECT_EQ(log.texts(), (QStringList{failed, place("Vam42") + QStringLiteral(" saved again")}));

    // Passes that save normally log nothing.
    request(42);
    // Adds the first save of the three retained files to the requested one, so neither kind may
    // log a success that follows no failure.
    markStarted();
    worker->pass();
    worker->pass();
    EXPECT_EQ(log.texts().size(), 2);
}

TEST_F(Persistence, LeftoversOfAKilledPassAreRemovedAtStart)
{
    node = testnodes::kPersistence + 6;
    ASSERT_TRUE(QDir().mkpath(nodeDir()));
    // The first two are temporary names of the worker's own files and must go. Vam28 is a finished
    // file and notes.new merely shares the ending, so both must stay.
    for (const char *name : {"Vam28.new", "AutoVam21.new", "Vam28", "notes.new"}) {
        QFile f(nodeDir() + "/" + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ASSERT_NO_FATAL_FAILURE(start(node, false));
    // No pass has run yet: constructing the worker is enough to clear the leftovers.
    EXPECT_EQ(QDir(nodeDir()).entryList(QDir::Files, QDir::Name), (QStringList{"Vam28", "notes.new"}));
}

// A full file system, in a mount namespace of the calling thread's own, so the tmpfs goes with it.
class FullFileSystem : public Persistence {
protected:
    void run()
    {
        ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 5));
        const QByteArray vamData = QFile::encodeName(dir.path() + QStringLiteral("/VamData"));
        std::string cannot;
        // unshare() with CLONE_NEWNS moves just the calling thread into a new mount namespace. A
        // thread of its own keeps the test process's other threads on the normal mounts, and the
        // namespace ends with it. The worker sees the tmpfs because passes() calls it directly on
        // this thread.
        std::thread inside([&] {
            // The order matters: first the private namespace, then MS_PRIVATE on all its mounts,
            // so that the tmpfs does not propagate back to the host, and the tmpfs last. The first
            // failure stops the chain and leaves its errno for the message.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", vamData.constData(), "tmpfs", 0, "size=64k,mode=755") != 0) {
                cannot = std::strerror(errno);
                return;
            }
            passes();
        });
        // The join also makes cannot readable here without a lock.
        inside.join();
        if (!cannot.empty())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root): " << cannot;
    }

    // Fills the file system that the case mounted on path's folder; true when it is full. Never
    // another: the folder must be a mount point.
    bool fillUp(const QString &path)
    {
        const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
        struct stat here {}, parent {};
        // A folder on the same device as its parent is no mount point. Refusing it keeps the write
        // loop below from filling the machine's own disk.
        if (::stat(folder.constData(), &here) != 0 || ::stat((folder + "/..").constData(), &parent) != 0 ||
            here.st_dev == parent.st_dev)
            return false;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'f');
        // A short write still counts as progress, so the loop goes on until not one more byte fits
        // or another error occurs.
        while (::write(fd, chunk.constData(), chunk.size()) > 0) {
        }
        // Taken before close(), which may change errno. An error other than ENOSPC means the file
        // system was not filled.
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    // Runs on the thread that mounted the tmpfs. The first pass saves both files while there is
    // room, which gives the later failures a known earlier state to preserve.
    void passes()
    {
        LogCapture log;
        markStarted();
        request(42);
        worker->pass();
        ASSERT_EQ(file(QStringLiteral("Vam42")), QByteArray(400, '\0'));
        ASSERT_EQ(file(QStringLiteral("AutoVam22")), QByteArray(800, '\0'));

        const QString filler = dir.path() + QStringLiteral("/VamData/filler");
        ASSERT_TRUE(fillUp(filler));
        fill(Attributes, 9, QByteArray("\x07", 1));
        // Byte 7999 is in the region of AutoVam22, so that file is due without a request, while
        // Vam42 needs one.
        fill(RealVariables, 7999, QByteArray("\x05", 1));
        request(42);
        worker->pass();
        worker->pass(); // both retried, neither logged again
        const QStringList failures{place("AutoVam22") + QStringLiteral(" not saved: No space left on device"),
                                   place("Vam42") + QStringLiteral(" not saved: No space left on device")};
        EXPECT_EQ(log.texts(), failures);
        // The last saved files stand whole, and no temporary file takes up the space.
        EXPECT_EQ(file(QStringLiteral("Vam42")), QByteArray(400, '\0'));
        EXPECT_EQ(file(QStringLiteral("AutoVam22")), QByteArray(800, '\0'));
        EXPECT_TRUE(QDir(nodeDir()).entryList({QStringLiteral("*.new")}, QDir::Files).isEmpty());

        ASSERT_TRUE(QFile::remove(filler));
        // The first pass saves both files and logs their recovery; the second must add nothing.
        worker->pass();
        worker->pass();
        const QStringList again{place("AutoVam22") + QStringLiteral(" saved again"),
                                place("Vam42") + QStringLiteral(" saved again")};
        EXPECT_EQ(log.texts(), failures + again);
        EXPECT_EQ(file(QStringLiteral("Vam42"))[9], '\x07');
        EXPECT_EQ(file(QStringLiteral("AutoVam22")).right(1), QByteArray("\x05", 1));
    }
};

TEST_F(FullFileSystem, IsReportedOnceAndSavingResumesWhenSpaceIsFreed)
{
    run();
}

// A load lays each retained file over its area image: an image that held a newer region than its
// file would lose that region to the older file at the next start.
TEST_F(Persistence, AnAreaImageNeverHoldsARegionNewerThanItsRetainedFile)
{
    ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 7));
    LogCapture log;
    const auto point = [](float value) { return QByteArray(reinterpret_cast<const char *>(&value), 4); };
    // As the next start loads it: the image, with the retained file laid over its region.
    const auto loaded = [this] {
        // Replacing as many bytes as the retained file holds keeps the area's length: 7200 + 800 =
        // 8000. With no retained file, nothing is replaced.
        QByteArray area = file(QStringLiteral("Vam22"));
        const QByteArray retained = file(QStringLiteral("AutoVam22"));
        return area.replace(7200, retained.size(), retained);
    };
    // Requested before the engine's started mark: the retained file still goes with its image.
    fill(RealVariables, 0, point(7.0f));
    // Offset 7200 is the first value of the retained region, while offset 0 is outside it, so the
    // two parts can be followed separately.
    fill(RealVariables, 7200, point(1.5f));
    request(RealVariables);
    worker->pass();
    ASSERT_EQ(file(QStringLiteral("AutoVam22")).left(4), point(1.5f));
    ASSERT_EQ(file(QStringLiteral("Vam22")).mid(7200, 4), point(1.5f));
    EXPECT_FALSE(exists(QStringLiteral("AutoVam21")));
    markStarted();

    // The retained file's replacement fails, the image's does not.
    ASSERT_TRUE(QDir().mkpath(nodeDir() + QStringLiteral("/AutoVam22.new/kept")));
    // The directory just made occupies the temporary file's name, so opening it for writing fails
    // with EISDIR. The folder inside keeps it from being removed as an empty directory.
    fill(RealVariables, 0, point(8.0f));
    fill(RealVariables, 7200, point(2.5f));
    request(RealVariables);
    worker->pass();
    EXPECT_EQ(log.texts(), QStringList{place("AutoVam22") + QStringLiteral(" not saved: Is a directory")});
    // The image was written, as the 8.0 at offset 0 shows, but with the region as last retained:
    // 1.5 and not the 2.5 in memory.
    EXPECT_EQ(file(QStringLiteral("Vam22")).mid(7200, 4), point(1.5f)) << "a value the next start would not take";
    EXPECT_EQ(loaded().left(4), point(8.0f));
    EXPECT_EQ(loaded().mid(7200, 4), point(1.5f));

    ASSERT_TRUE(QDir(nodeDir() + QStringLiteral("/AutoVam22.new")).removeRecursively());
    // The retained file is retried without a new request, and the log grows from one line to two.
    worker->pass();
    EXPECT_EQ(loaded().mid(7200, 4), point(2.5f));
    EXPECT_EQ(log.texts().size(), 2);
}

// Until the node holds the lock beside its folder, nothing goes into that folder, not even the
// removal of a leftover, which may be another writer's; each file left unsaved says why.
TEST_F(Persistence, NothingIsWrittenIntoTheFolderBeforeItsGuardAllowsIt)
{
    node = testnodes::kPersistence + 8;
    ASSERT_TRUE(QDir().mkpath(nodeDir()));
    {
        QFile leftover(nodeDir() + QStringLiteral("/Vam42.new"));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    QString refusal = QStringLiteral("No space left on device");
    creator = std::make_unique<Pelmora>(node);
    ASSERT_EQ(creator->CreatAllSharedMemory(), 0);
    // Set up by hand because start() passes no guard. The lambda captures refusal by reference, so
    // the text set above is the reason repeated in the log, and clearing it later lifts the
    // refusal for the same worker.
    worker = std::make_unique<Thornel>(node, nullptr, dir.path(), [&refusal] { return refusal; });
    LogCapture log;
    markStarted();
    request(Attributes);
    worker->pass();
    worker->pass();
    EXPECT_EQ(QDir(nodeDir()).entryList(QDir::Files), QStringList{"Vam42.new"});
    const QStringList unsaved{place("AutoVam21") + QStringLiteral(" not saved: No space left on device"),
                              place("AutoVam22") + QStringLiteral(" not saved: No space left on device"),
                              place("AutoVam23") + QStringLiteral(" not saved: No space left on device"),
                              place("Vam42") + QStringLiteral(" not saved: No space left on device")};
    EXPECT_EQ(log.texts(), unsaved);

    refusal.clear();
    worker->pass();
    EXPECT_FALSE(exists(QStringLiteral("Vam42.new")));
    EXPECT_EQ(file(QStringLiteral("Vam42")).size(), 400);
    EXPECT_EQ(file(QStringLiteral("AutoVam22")).size(), 800);
    // Four failures and then one further line for each of the four files; the second refused pass
    // added none.
    EXPECT_EQ(log.texts().size(), 8);
}

TEST_F(Persistence, WithoutVamDataNothingIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 3, false));
    LogCapture log;
    markStarted();
    // With the started mark set as well, both retained and requested files are due, so an absent
    // folder means that the worker did not create it.
    request(39);
    worker->pass();
    EXPECT_FALSE(QDir(dir.path() + "/VamData").exists());
    EXPECT_TRUE(log.texts().isEmpty()) << log.texts().join('\n').toStdString(); // a station without saving
}

TEST_F(Persistence, StopWakesTheWorkerForOneFinalPass)
{
    ASSERT_NO_FATAL_FAILURE(start(testnodes::kPersistence + 4));
    QThread thread;
    worker->moveToThread(&thread);
    thread.start();
    // Queued, so Kernel runs on the new thread's event loop and not here.
    QMetaObject::invokeMethod(worker.get(), "Kernel", Qt::QueuedConnection);
    QThread::msleep(200); // let the first pass happen
    // Written after the first pass and before stop(), so that the final pass is the one that has
    // to save it.
    fill(RealVariables, 0, QByteArray("\x11\x22\x33\x44", 4));
    request(22);
    worker->stop();
    // The event loop can act on this only once Kernel has returned, so the wait below depends on
    // stop() ending it.
    thread.quit();
    // Without the wake-up the worker would sleep out its ten-second pace first.
    EXPECT_TRUE(thread.wait(5000));
    EXPECT_EQ(file(QStringLiteral("Vam22")).left(4), QByteArray("\x11\x22\x33\x44", 4));
    worker->moveToThread(QThread::currentThread());
}
