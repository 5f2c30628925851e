// Entries of the program directory that are not regular files where the station expects its own
// files: a FIFO, a socket or a folder in place of an area image, a retained file, a leftover ".new"
// or the log file. The real controller starts, names each of them once, runs its program, saves
// over what it may replace and stops in order. And the exit code is printed after the final save.
// Tests here hold the CTest resource lock "node1".
#include "controllerfixture.h"
#include "lebytes.h"
#include "stationclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace station;
using testing_support::StationClient;

namespace {

enum class Entry { Fifo, Socket, Folder, FullFolder };
enum class After { Replaced, Removed, Stays };

struct OddEntry {
    const char *place; // below the program directory
    Entry entry;
    const char *named;       // the one line that names it at the start; null: nothing is said
    After after;             // what the stop leaves there
    const char *saveFailure; // the one line of its failed save; null: none
};

const OddEntry kEntries[] = {
    {"VamData/1#Node/Vam18", Entry::Fifo, "VamData/1#Node/Vam18 not read: a FIFO, not a regular file", After::Replaced,
     nullptr},
    {"VamData/1#Node/Vam19", Entry::Socket, "VamData/1#Node/Vam19 not read: a socket, not a regular file",
     After::Replaced, nullptr},
    {"VamData/1#Node/Vam25", Entry::Folder, "VamData/1#Node/Vam25 not read: a folder, not a regular file",
     After::Stays, "VamData/1#Node/Vam25 not saved: Is a directory"},
    // RealMemory stands twice in the saved list: its file is still named once.
    {"VamData/1#Node/Vam20", Entry::Fifo, "VamData/1#Node/Vam20 not read: a FIFO, not a regular file", After::Stays,
     nullptr},
    {"VamData/1#Node/Vam20.new", Entry::FullFolder, "VamData/1#Node/Vam20.new not removed: Directory not empty",
     After::Stays, nullptr},
    {"VamData/1#Node/AutoVam21", Entry::Fifo, "VamData/1#Node/AutoVam21 not read: a FIFO, not a regular file",
     After::Replaced, nullptr},
    {"VamData/1#Node/AutoVam22", Entry::Socket, "VamData/1#Node/AutoVam22 not read: a socket, not a regular file",
     After::Replaced, nullptr},
    {"VamData/1#Node/AutoVam23", Entry::Folder, "VamData/1#Node/AutoVam23 not read: a folder, not a regular file",
     After::Stays, "VamData/1#Node/AutoVam23 not saved: Is a directory"},
    {"VamData/1#Node/Vam26.new", Entry::Fifo, nullptr, After::Removed, nullptr},
    {"VamData/1#Node/Vam24.new", Entry::Folder, nullptr, After::Removed, nullptr},
    {"VamData/1#Node/Vam14.new", Entry::FullFolder, "VamData/1#Node/Vam14.new not removed: Directory not empty",
     After::Stays, nullptr},
    // Without a reader the file copy of each line is lost; the console still has it.
    {"quillon_log.txt", Entry::Fifo, nullptr, After::Stays, nullptr},
};

// The socket file stays when its socket is closed; opening it fails at once (ENXIO).
bool makeSocketFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool make(const OddEntry &e, const QString &path)
{
    switch (e.entry) {
    case Entry::Fifo: return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    case Entry::Socket: return makeSocketFile(path);
    case Entry::Folder: return QDir().mkpath(path);
    case Entry::FullFolder: {
        QFile inside(path + QStringLiteral("/kept"));
        return QDir().mkpath(path) && inside.open(QIODevice::WriteOnly) && inside.write("kept", 4) == 4;
    }
    }
    return false;
}

// The kind of entry at path, without opening it (a FIFO would wait for a writer).
unsigned kind(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

QByteArray bytes(std::initializer_list<unsigned char> b)
{
    return QByteArray(reinterpret_cast<const char *>(b.begin()), static_cast<int>(b.size()));
}

class ControllerStartFiles : public testing_support::ControllerFixture {
protected:
    StationClient client{kNode};
};

} // namespace

TEST_F(ControllerStartFiles, OddEntriesAreNamedOnceTakenForMissingAndNeverHoldTheNode)
{
    ASSERT_NO_FATAL_FAILURE(layCountingProgram());
    for (const OddEntry &e : kEntries)
        ASSERT_TRUE(make(e, dir.filePath(QString::fromUtf8(e.place)))) << e.place;

    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(waitUntil([&] { return counted() >= 10; })) << output().toStdString();

    // The areas whose images were not read start from zero and are saved like any other.
    const std::vector<testing_support::AreaWrite> writes = {
        {BoolMemory, 3, bytes({1})}, {ByteMemory, 7, bytes({0xa5})}, {Spare25, 1, bytes({0x11})}};
    ASSERT_EQ(client.write(writes), 0);
    for (const auto &w : writes) {
        EXPECT_TRUE(waitUntil([&] { return client.readArea(w.area, w.address, 1) == w.data; })) << w.area;
        EXPECT_EQ(client.readArea(w.area, 0, 1), bytes({0})) << w.area;
    }

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray log = output();
    EXPECT_TRUE(log.endsWith("\n0")) << log.right(300).toStdString();

    int named = 0;
    for (const OddEntry &e : kEntries) {
        const QString path = dir.filePath(QString::fromUtf8(e.place));
        for (const char *line : {e.named, e.saveFailure}) {
            if (line) {
                ++named;
                EXPECT_EQ(log.count(line), 1) << line << "\n" << log.toStdString();
            }
        }
        switch (e.after) {
        case After::Replaced: EXPECT_EQ(kind(path), unsigned(S_IFREG)) << e.place; break;
        case After::Removed: EXPECT_EQ(kind(path), 0u) << e.place; break;
        case After::Stays: EXPECT_NE(kind(path), unsigned(S_IFREG)) << e.place; break;
        }
    }
    EXPECT_EQ(log.count(" not read: ") + log.count(" not removed: ") + log.count(" not saved: "), named)
        << log.toStdString();

    // What replaced them holds what the station had.
    EXPECT_EQ(nodeFile("Vam18").size(), static_cast<int>(kAreaSize[BoolMemory]));
    EXPECT_EQ(nodeFile("Vam18").mid(3, 1), bytes({1}));
    EXPECT_EQ(nodeFile("Vam19").mid(7, 1), bytes({0xa5}));
    EXPECT_EQ(nodeFile("AutoVam21").size(), 200);
    EXPECT_EQ(nodeFile("AutoVam22").size(), 800);
    EXPECT_EQ(file(QStringLiteral("VamData/1#Node/Vam14.new/kept")), QByteArray("kept"));
}

// A node folder that is a file: every save fails. The stop's final save names the files that fail,
// and only then the process prints its exit code, last.
TEST_F(ControllerStartFiles, ExitCodeComesAfterTheFinalSave)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("VamData")));
    QFile nodeFolder(dir.filePath(QStringLiteral("VamData/1#Node")));
    ASSERT_TRUE(nodeFolder.open(QIODevice::WriteOnly));
    nodeFolder.close();

    ASSERT_NO_FATAL_FAILURE(start());
    // Once the engine has started, the worker's next pass compares the retained files; the regular
    // passes are ten seconds apart, so the first that does is the final one.
    unsigned char one[2];
    le::putU16(one, 1);
    const QByteArray started(reinterpret_cast<const char *>(one), 2);
    ASSERT_TRUE(waitUntil([&] { return client.readArea(SaveControl, 163, 2) == started; }));
    const int before = output().count(" not saved: ");

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray log = output();
    EXPECT_EQ(log.count("VamData/1#Node/AutoVam21 not saved: Not a directory"), 1) << log.toStdString();
    EXPECT_GT(log.count(" not saved: Not a directory"), before) << log.toStdString();
    EXPECT_TRUE(log.endsWith("\n0")) << log.right(400).toStdString();
}
