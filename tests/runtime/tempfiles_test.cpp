// A running node keeps its files in the temp folder (the 102 key files of its segments and their
// locks, its lock file and its record) from looking old to a cleaner that removes files by age, and
// says once in the log when one of them is removed or replaced all the same. Each case runs the
// real controller from a copy of the program directory in IPC, network and mount namespaces of its
// own, with a temp folder of its own, which the test changes from outside. The node looks at its
// files every 30 seconds, so a case waits well below two minutes.
#include "childprogram.h"
#include "controllerfixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long long kTwoDays = 2 * 24 * 60 * 60;

class TempFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(base_.isValid());
        basePath_ = QFileInfo(base_.path()).canonicalFilePath();
        program_ = basePath_ + QStringLiteral("/program");
        temp_ = basePath_ + QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(temp_));
        ASSERT_NO_FATAL_FAILURE(testing_support::copyProgramDirectory(program_));
        QStringList as;
        if (user_ != 0) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "runs the controller as another user, which only root may";
            ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {"-R", QString::number(user_), basePath_}), 0);
            as = QStringList{"setpriv", "--reuid=" + QString::number(user_), "--regid=" + QString::number(user_),
                             "--clear-groups", "sh", "-c", QStringLiteral("umask %1 && exec \"$@\"").arg(umask_), "sh"};
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp_);
        controller_.setProcessEnvironment(env);
        controller_.setWorkingDirectory(program_ + QStringLiteral("/cwd"));
        controller_.setProgram(QStringLiteral("unshare"));
        controller_.setArguments(QStringList{"--ipc", "--net", "--mount", "--propagation", "private", "--"} + as +
                                 testing_support::emulatorWords() + QStringList{program_ + QStringLiteral("/controller")});
        controller_.start();
        ASSERT_TRUE(controller_.waitForStarted(10000)) << qPrintable(controller_.errorString());
        // Until its engine cycles, as an agent reads it: the node is then built whole.
        QByteArray first;
        const bool runs = waitUntil(
            [&] {
                const QByteArray now = cycleCounter();
                if (first.isEmpty())
                    first = now;
                return !now.isEmpty() && now != first;
            },
            checkMs());
        const QByteArray refused = controller_.readAllStandardError();
        if (!runs && controller_.state() == QProcess::NotRunning && refused.startsWith("unshare:"))
            GTEST_SKIP() << "no namespaces of its own: " << refused.toStdString();
        ASSERT_TRUE(runs) << console().toStdString();
    }

    void TearDown() override
    {
        if (controller_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(controller_.processId()), SIGKILL);
            controller_.waitForFinished(30000);
        }
    }

    // Qt's key file of a segment ("qipc_sharedmemory_") or of its lock ("qipc_systemsem_"): the
    // key's letters and its hash.
    QString keyFile(const char *prefix, const QString &key) const
    {
        return temp_ + '/' + QLatin1String(prefix) + QString(key).remove(QRegularExpression(QStringLiteral("[^A-Za-z]"))) +
               QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    }

    // The node's files in its temp folder.
    QStringList nodeFiles() const
    {
        QStringList files;
        for (const QString &name : QDir(temp_).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (name.startsWith(QStringLiteral("qipc_")) || name.startsWith(QStringLiteral("SMNode1.")))
                files << temp_ + '/' + name;
        return files;
    }

    // The cycle counter as an agent reads it through the keys, in the node's namespaces.
    QByteArray cycleCounter()
    {
        QProcess peer;
        peer.setProcessEnvironment(controller_.processEnvironment());
        peer.setProgram(QStringLiteral("nsenter"));
        peer.setArguments(QStringList{"--target", QString::number(controller_.processId()), "--ipc", "--"} +
                          testing_support::emulatorWords() +
                          QStringList{QStringLiteral(TEST_BIN_DIR "/shm_peer"), "1", "read", "13", "32", "2"});
        peer.start();
        if (!peer.waitForFinished(30000) || peer.exitCode() != 0)
            return {};
        return peer.readAllStandardOutput().trimmed();
    }

    bool waitUntil(const std::function<bool()> &done, int limitMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > limitMs || controller_.state() == QProcess::NotRunning)
                return false;
            controller_.waitForReadyRead(200); // its console is read meanwhile
        }
        return true;
    }

    // Long enough for a look at the files, wherever the period stood.
    static int checkMs() { return testing_support::emulated() ? 150000 : 90000; }

    QByteArray console()
    {
        console_ += controller_.readAllStandardOutput();
        return console_;
    }
    int linesWith(const QString &piece)
    {
        int n = 0;
        for (const QByteArray &line : console().split('\n'))
            n += QString::fromUtf8(line).contains(piece);
        return n;
    }

    void expectTimesMadeNew();

    // A clean stop: code 0 printed last.
    void stop()
    {
        ASSERT_EQ(::kill(static_cast<pid_t>(controller_.processId()), SIGTERM), 0);
        ASSERT_TRUE(controller_.waitForFinished(60000));
        EXPECT_EQ(controller_.exitCode(), 0) << console().toStdString();
        EXPECT_TRUE(console().endsWith("\n0")) << console().toStdString();
    }

    // Who runs the controller, under what umask: root as the test is, by default.
    uid_t user_ = 0;
    QString umask_;
    QTemporaryDir base_;
    QString basePath_, program_, temp_;
    QProcess controller_;
    QByteArray console_;
};

// A user who is not root, under a umask that takes even its own access to what it makes: the key
// files are made with no access at all, yet their owner keeps their times young.
class TempFilesUnderAFullUmask : public TempFiles {
protected:
    TempFilesUnderAFullUmask()
    {
        user_ = 54381;
        umask_ = QStringLiteral("0677");
    }
};

struct Times {
    long long accessed = -1, modified = -1;
};

Times timesOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {static_cast<long long>(st.st_atim.tv_sec), static_cast<long long>(st.st_mtim.tv_sec)};
}

bool setTimes(const QString &path, long long when)
{
    const timespec both[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), both, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

// Access and change times set two days back, as a cleaner would find them after two idle days:
// within a look, each is now again (the change time follows). A cleaner that goes by any of the
// three then finds every file younger than an hour.
void TempFiles::expectTimesMadeNew()
{
    const QStringList files = nodeFiles();
    ASSERT_EQ(files.size(), 104) << files.join('\n').toStdString();
    const long long from = QDateTime::currentSecsSinceEpoch();
    for (const QString &f : files)
        ASSERT_TRUE(setTimes(f, from - kTwoDays)) << qPrintable(f);

    QString stale;
    const bool fresh = waitUntil(
        [&] {
            for (const QString &f : files) {
                const Times t = timesOf(f);
                if (t.accessed < from || t.modified < from) {
                    stale = f;
                    return false;
                }
            }
            return true;
        },
        checkMs());
    EXPECT_TRUE(fresh) << qPrintable(stale) << " keeps its old times\n" << console().toStdString();
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(linesWith(QStringLiteral("temp folder")), 0) << console().toStdString();
}

TEST_F(TempFiles, TimesSetBackAreMadeNew) { expectTimesMadeNew(); }

TEST_F(TempFilesUnderAFullUmask, TimesSetBackAreMadeNew) { expectTimesMadeNew(); }

// A key file removed, another replaced by a link to a file with old times: each is named once with
// what follows for agents, the removed one is not made again, and the link's file keeps its times.
// The record and the lock file removed later are named then, which shows a later look that did not
// name the first two again; the stop names none.
TEST_F(TempFiles, ARemovedOrReplacedFileIsNamedOnce)
{
    const QString segmentKey = keyFile("qipc_sharedmemory_", QStringLiteral("SMNode1Vam45"));
    const QString lockKey = keyFile("qipc_systemsem_", QStringLiteral("SMNode1Vam3"));
    ASSERT_TRUE(QFile::exists(segmentKey) && QFile::exists(lockKey)) << nodeFiles().join('\n').toStdString();
    const QString bait = basePath_ + QStringLiteral("/bait");
    const QString link = temp_ + QStringLiteral("/link");
    const long long old = QDateTime::currentSecsSinceEpoch() - kTwoDays;
    ASSERT_TRUE(QFile(bait).open(QIODevice::WriteOnly) && setTimes(bait, old));
    ASSERT_EQ(::symlink(QFile::encodeName(bait).constData(), QFile::encodeName(link).constData()), 0);

    ASSERT_TRUE(QFile::remove(segmentKey));
    ASSERT_EQ(::rename(QFile::encodeName(link).constData(), QFile::encodeName(lockKey).constData()), 0);
    const QString removed =
        QStringLiteral("node 1: the key file %1 of area 45 was removed from the temp folder; agents started from "
                       "now on cannot find the area; restart the node to make it anew")
            .arg(segmentKey);
    const QString replaced =
        QStringLiteral("node 1: the key file %1 of the semaphore set that locks area 3 was replaced in the temp "
                       "folder; agents started from now on lock the area apart from the node, and may read it half "
                       "written; restart the node to make it anew")
            .arg(lockKey);
    EXPECT_TRUE(waitUntil([&] { return linesWith(removed) > 0 && linesWith(replaced) > 0; }, checkMs()))
        << console().toStdString();
    EXPECT_FALSE(QFileInfo::exists(segmentKey)) << "the removed key file was made again";
    EXPECT_EQ(timesOf(bait).accessed, old) << "the link was followed";
    EXPECT_EQ(timesOf(bait).modified, old) << "the link was followed";

    const QString record = temp_ + QStringLiteral("/SMNode1.record");
    const QString lock = temp_ + QStringLiteral("/SMNode1.lock");
    ASSERT_TRUE(QFile::remove(record) && QFile::remove(lock));
    const QString recordGone = QStringLiteral("node 1: its record %1 was removed from the temp folder; should the "
                                              "node end without a stop, its next start leaves what this run made "
                                              "under keys of its own; restart the node to make it anew")
                                   .arg(record);
    const QString lockGone = QStringLiteral("node 1: its lock file %1 was removed from the temp folder; ").arg(lock);
    EXPECT_TRUE(waitUntil([&] { return linesWith(recordGone) > 0 && linesWith(lockGone) > 0; }, checkMs()))
        << console().toStdString();
    EXPECT_FALSE(QFileInfo::exists(record) || QFileInfo::exists(lock)) << "a removed file was made again";

    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(linesWith(removed), 1) << console().toStdString();
    EXPECT_EQ(linesWith(replaced), 1) << console().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("temp folder;")), 4) << console().toStdString();
}

// A cleaner that removes the temp folder itself with the files: the lines name the folder the
// files were in, which no longer resolves.
TEST_F(TempFiles, AFolderRemovedWithItsFilesIsNamed)
{
    ASSERT_TRUE(QDir(temp_).removeRecursively());
    const QString keysGone = QStringLiteral("node 1: the key files of areas 0 to 46 and mirrors PhyDi, PhyDo, PhyAi and "
                                            "PhyAo were removed from the temp folder %1; agents started from now on "
                                            "cannot find them; restart the node to make them anew")
                                 .arg(temp_);
    EXPECT_TRUE(waitUntil([&] { return linesWith(keysGone) > 0; }, checkMs())) << console().toStdString();
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(linesWith(keysGone), 1) << console().toStdString();
    EXPECT_EQ(linesWith(QStringLiteral("temp folder %1;").arg(temp_)), 2) << console().toStdString();
}
