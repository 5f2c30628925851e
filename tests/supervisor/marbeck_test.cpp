#include "kestrane.h"
#include "logcapture.h"
#include "marbeck.h"
#include "pelmora.h"
#include "segments.h"
#include "stationclient.h"
#include "testnodes.h"
#include "thornel.h"
#include "wendrix.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace station;
using testing_support::existingSegments;
using testing_support::StationClient;

namespace {

constexpr unsigned kNode = testnodes::kSupervisor;

// Runs the test thread's events (the network data services live there) until done() or the limit.
bool waitUntil(const std::function<bool()> &done, int limitMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return true;
}

std::uint16_t sharedU16(Pelmora *view, unsigned area, unsigned offset)
{
    unsigned char bytes[2] = {};
    shm::read(view->dataAreas[area], offset, 2, bytes);
    return le::u16(bytes);
}

// The cycle counter that each engine cycle writes into SystemStatus, read over the node's UDP port.
int cycleCounter(unsigned node) { return StationClient(node, 1000).cycleCounter(); }

QByteArray nodeBytes(const std::vector<unsigned> &nodes)
{
    QByteArray list;
    for (unsigned n : nodes)
        list.append(static_cast<char>(n));
    return list;
}

class Supervisor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("VamData")));
    }
    QString nodeFile(unsigned node, const QString &name) const
    {
        return QStringLiteral("%1/VamData/%2#Node/%3").arg(dir.path()).arg(node).arg(name);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(Supervisor, BuildsEveryNodeBeforeOneSignalStartsThemAll)
{
    const unsigned nodes[] = {kNode, kNode + 1};
    auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes({nodes[0], nodes[1]});

    int emitted = 0;
    int segmentsAtSignal[2] = {};
    int cyclesAtSignal[2] = {-1, -1};
    bool builtAtSignal = true;
    QObject::connect(supervisor.get(), &Marbeck::startthread, [&] {
        ++emitted;
        for (int i = 0; i < 2; ++i) {
            segmentsAtSignal[i] = existingSegments(nodes[i]);
            builtAtSignal = builtAtSignal && supervisor->services[i] && supervisor->engines[i] &&
                            supervisor->workers[i] && supervisor->engineThreads[i]->isRunning() &&
                            supervisor->workerThreads[i]->isRunning();
            cyclesAtSignal[i] = sharedU16(supervisor->creatorViews[i], SystemStatus, 32);
        }
    });
    ASSERT_TRUE(supervisor->starWorking());

    EXPECT_EQ(emitted, 1);
    EXPECT_TRUE(builtAtSignal);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(segmentsAtSignal[i], 51) << nodes[i];
        EXPECT_EQ(cyclesAtSignal[i], 0) << "node " << nodes[i] << " cycled before the start signal";
        EXPECT_EQ(supervisor->engines[i]->nodeNo, nodes[i]);
        EXPECT_EQ(supervisor->workers[i]->nodeNo, nodes[i]);
        EXPECT_EQ(supervisor->services[i]->nodeNo, nodes[i]);
        EXPECT_NE(supervisor->engineThreads[i], supervisor->workerThreads[i]);
        EXPECT_EQ(supervisor->engines[i]->thread(), supervisor->engineThreads[i]);
        EXPECT_EQ(supervisor->workers[i]->thread(), supervisor->workerThreads[i]);
        EXPECT_EQ(supervisor->services[i]->thread(), QThread::currentThread());
    }
    for (int i = 2; i < Marbeck::kMaxNodes; ++i)
        EXPECT_EQ(supervisor->engines[i], nullptr);

    // Both engines cycle, and each node answers on its own port.
    for (unsigned node : nodes)
        EXPECT_TRUE(waitUntil([node] { return cycleCounter(node) >= 3; })) << node;

    supervisor.reset();
    for (unsigned node : nodes)
        EXPECT_EQ(existingSegments(node), 0) << node;
}

// The network data service end to end: a write request over UDP is applied by the running engine,
// published and read back; then the supervisor closes the service first, so nothing is
// acknowledged after the engine's last take, then stops engine, worker and segments in this order,
// and the worker's last pass saves what the engine's last cycles requested.
TEST_F(Supervisor, AppliesWritesAndStopsServiceEngineWorkerAndSegmentsInOrder)
{
    const unsigned node = kNode + 2;
    auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes({node});
    // A save request for a one-byte spare, before any thread starts: its file shows the first pass.
    QObject::connect(supervisor.get(), &Marbeck::startthread, [&] {
        const unsigned char one = 1;
        shm::write(supervisor->creatorViews[0]->dataAreas[SaveControl], 22 + Spare24, 1, &one);
    });
    ASSERT_TRUE(supervisor->starWorking());
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(nodeFile(node, QStringLiteral("Vam24"))); }));

    StationClient client(node);
    const QByteArray value("\x00\x00\x48\x41", 4); // 12.5f
    ASSERT_EQ(client.write({{RealMemory, 40, value}}), 0);
    EXPECT_TRUE(waitUntil([&] { return client.readArea(RealMemory, 40, 4) == value; }));
    // The next regular pass is ten seconds away.
    EXPECT_FALSE(QFile::exists(nodeFile(node, QStringLiteral("Vam20"))));

    // Entries are read through a plain pointer: during reset() the owner already holds none.
    Marbeck *m = supervisor.get();
    std::vector<std::string> order;
    QObject::connect(m->engines[0], &QObject::destroyed, [&] {
        order.push_back("engine");
        EXPECT_EQ(m->services[0], nullptr);
        EXPECT_TRUE(m->engineThreads[0]->isFinished());
        EXPECT_TRUE(m->workerThreads[0]->isRunning());
        EXPECT_EQ(existingSegments(node), 51);
    });
    QObject::connect(m->workers[0], &QObject::destroyed, [&] {
        order.push_back("worker");
        EXPECT_TRUE(m->workerThreads[0]->isFinished());
        EXPECT_EQ(m->engines[0], nullptr);
    });
    QObject::connect(m->services[0], &QObject::destroyed, [&] {
        order.push_back("service");
        EXPECT_NE(m->engines[0], nullptr);
        EXPECT_TRUE(m->engineThreads[0]->isRunning());
        EXPECT_EQ(existingSegments(node), 51);
    });
    supervisor.reset();

    EXPECT_EQ(order, (std::vector<std::string>{"service", "engine", "worker"}));
    EXPECT_EQ(existingSegments(node), 0);
    QFile saved(nodeFile(node, QStringLiteral("Vam20")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().mid(40, 4), value);
}

TEST_F(Supervisor, SkipsRepeatedNodesAndEntriesPastFortyWithAWarning)
{
    const unsigned a = kNode + 3, b = kNode + 4, late = kNode + 5, later = kNode + 6;
    // Forty entries holding two nodes, then two more nodes.
    std::vector<unsigned> list = {a, a, b};
    list.resize(Marbeck::kMaxNodes, a);
    list.push_back(late);
    list.push_back(later);

    LogCapture log;
    auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes(list);
    int emitted = 0;
    QObject::connect(supervisor.get(), &Marbeck::startthread, [&] { ++emitted; });
    ASSERT_TRUE(supervisor->starWorking()) << log.texts().join('\n').toStdString();

    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(log.count(QStringLiteral("node %1 skipped: it stands in the node list already").arg(a)), 38);
    EXPECT_EQ(log.count(QStringLiteral("node %1 skipped").arg(b)), 0);
    for (unsigned n : {late, later}) {
        EXPECT_EQ(log.count(QStringLiteral("node %1 skipped: the supervisor serves at most 40 nodes").arg(n)), 1);
        EXPECT_EQ(existingSegments(n), 0) << n;
    }
    for (const LoggedMessage &m : log.messages()) {
        if (m.text.contains(QStringLiteral("skipped"))) {
            EXPECT_EQ(m.type, QtWarningMsg);
        }
    }
    for (int i = 0; i < Marbeck::kMaxNodes; ++i)
        EXPECT_EQ(supervisor->engines[i] != nullptr, i == 0 || i == 2) << i;
    EXPECT_EQ(existingSegments(a), 51);
    EXPECT_EQ(existingSegments(b), 51);

    supervisor.reset();
    EXPECT_EQ(existingSegments(a), 0);
    EXPECT_EQ(existingSegments(b), 0);
}

TEST_F(Supervisor, AnEmptyListStartsNothingButStillSignalsANullOneNeither)
{
    struct Case {
        QByteArray list;
        int emitted;
    };
    for (const Case &c : {Case{QByteArray(), 0}, Case{QByteArray(""), 1}}) {
        Marbeck supervisor(nullptr, dir.path());
        supervisor.nodeList = c.list;
        int emitted = 0;
        QObject::connect(&supervisor, &Marbeck::startthread, [&] { ++emitted; });
        supervisor.starWorking();
        EXPECT_EQ(emitted, c.emitted) << "null list: " << c.list.isNull();
        for (int i = 0; i < Marbeck::kMaxNodes; ++i) {
            EXPECT_EQ(supervisor.creatorViews[i], nullptr);
            EXPECT_EQ(supervisor.services[i], nullptr);
            EXPECT_EQ(supervisor.engines[i], nullptr);
            EXPECT_EQ(supervisor.workers[i], nullptr);
        }
        EXPECT_TRUE(supervisor.findChildren<QThread *>().isEmpty());
    }
}

// A node that another process runs is left alone: nothing of it is made or attached, no thread is
// started, and the supervisor says who holds it.
TEST_F(Supervisor, ANodeHeldByAnotherControllerIsNotBuilt)
{
    const unsigned node = kNode + 7;
    nodecheck::NodeLock other;
    ASSERT_EQ(other.take(node, dir.path()), QString());
    LogCapture log;
    auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes({node});
    int emitted = 0;
    QObject::connect(supervisor.get(), &Marbeck::startthread, [&] { ++emitted; });

    EXPECT_FALSE(supervisor->starWorking());
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(supervisor->creatorViews[0], nullptr);
    EXPECT_EQ(supervisor->engineThreads[0], nullptr);
    EXPECT_EQ(existingSegments(node), 0);
    EXPECT_EQ(log.texts(), QStringList(QStringLiteral("node %1 not run: another controller runs it (process %2)")
                                           .arg(node)
                                           .arg(QCoreApplication::applicationPid())));
    supervisor.reset();

    // Once the holder lets go, the node runs.
    other.release();
    supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes({node});
    EXPECT_TRUE(supervisor->starWorking());
    EXPECT_EQ(existingSegments(node), 51);
    supervisor.reset();
    EXPECT_EQ(existingSegments(node), 0);
}

// Areas that an earlier run left (a controller killed outright) are taken on as they are, and the
// mirrors, which the creation of those areas does not reach, are made beside them.
// What a process that ends without detaching leaves, made as the supervisor makes a node's
// segments (and so recorded as the node's own, each as it is made: the process ends before its
// start is done) or by a plain view (another program's).
void leaveAreas(unsigned node, bool asTheNode)
{
    const pid_t earlier = ::fork();
    if (earlier == 0) {
        Pelmora view(node);
        view.InitStructTVAMSharedMemory();
        if (!asTheNode)
            std::_Exit(view.CreateSharedMemory(view.dataAreas, view.areaCount) == 0 ? 0 : 1);
        nodecheck::SegmentKeys keys;
        const bool made = keys.begin(node).isEmpty() && keys.create(view, view.dataAreas, view.areaCount).isEmpty();
        std::_Exit(made ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Looked up without attaching: the last detach of an unattached segment removes it.
    const std::vector<int> ids = testing_support::segmentIds(node);
    ASSERT_EQ(std::count_if(ids.begin(), ids.end(), [](int id) { return id >= 0; }), 47);
}

time_t madeAt(int id)
{
    struct shmid_ds ds {};
    return ::shmctl(id, IPC_STAT, &ds) == 0 ? ds.shm_ctime : 0;
}

bool stillThere(int id)
{
    struct shmid_ds ds {};
    return ::shmctl(id, IPC_STAT, &ds) == 0;
}

// A view still attached to every area would be a running controller's; these are a crash's.
TEST_F(Supervisor, TheNodesOwnLeftoverAreasAreTakenOnAndTheirMirrorsMade)
{
    const unsigned node = kNode + 8;
    ASSERT_NO_FATAL_FAILURE(leaveAreas(node, true));
    const std::vector<int> left = testing_support::segmentIds(node);

    LogCapture log;
    auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes({node});
    ASSERT_TRUE(supervisor->starWorking()) << log.texts().join('\n').toStdString();
    EXPECT_EQ(existingSegments(node), 51);
    const std::vector<int> running = testing_support::segmentIds(node);
    EXPECT_EQ(std::vector<int>(running.begin(), running.begin() + kAreaCount),
              std::vector<int>(left.begin(), left.begin() + kAreaCount));
    EXPECT_TRUE(log.texts().filter(QStringLiteral("not run")).isEmpty()) << log.texts().join('\n').toStdString();
    for (const TShMPointer &mirror : supervisor->creatorViews[0]->phyAreas)
        EXPECT_TRUE(shm::attached(mirror));
    supervisor.reset();
    EXPECT_EQ(existingSegments(node), 0);
}

// Another program's segments under the node's keys: the node runs on keys of its own, leaves them
// as they are and names none of them.
TEST_F(Supervisor, AreasThatTheNodeDidNotMakeAreLeftAlone)
{
    const unsigned node = kNode + 11;
    ASSERT_NO_FATAL_FAILURE(leaveAreas(node, false));
    const std::vector<int> others = testing_support::segmentIds(node);

    LogCapture log;
    auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
    supervisor->nodeList = nodeBytes({node});
    ASSERT_TRUE(supervisor->starWorking()) << log.texts().join('\n').toStdString();
    const std::vector<int> running = testing_support::segmentIds(node);
    for (unsigned a = 0; a < kAreaCount; ++a)
        EXPECT_NE(running[a], others[a]) << "area " << a;
    EXPECT_TRUE(log.texts().filter(QStringLiteral("ipcrm")).isEmpty()) << log.texts().join('\n').toStdString();
    supervisor.reset();
    EXPECT_EQ(existingSegments(node), 0);
    for (unsigned a = 0; a < kAreaCount; ++a) {
        EXPECT_TRUE(stillThere(others[a])) << "area " << a;
        ::shmctl(others[a], IPC_RMID, nullptr);
    }
}

// A record names objects by key and id, which begin anew with the system or an IPC namespace, and
// anyone who may write the temp folder may write one: what it names is the node's own only when it
// was written here and now for this node, under a key that the node's key file gives.
TEST_F(Supervisor, ARecordNamesOnlyWhatItsKeyFilesGiveInThisBootAndNamespace)
{
    const unsigned node = kNode + 12;
    ASSERT_NO_FATAL_FAILURE(leaveAreas(node, false));
    const std::vector<int> others = testing_support::segmentIds(node);
    const auto keyOf = [](const QString &key) {
        return ::ftok(QFile::encodeName(QSharedMemory(key).nativeKey()).constData(), 'Q');
    };
    // Under a key that no key file of the node gives.
    const key_t aside = keyOf(testing_support::dataKey(node, 0)) ^ 0x10000;
    const int elsewhere = ::shmget(aside, 240, 0600 | IPC_CREAT | IPC_EXCL);
    ASSERT_GE(elsewhere, 0);
    QFile boot(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    ASSERT_TRUE(boot.open(QIODevice::ReadOnly));
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/ipc", &ns), 0);
    const QByteArray where = "where " + boot.readAll().trimmed() + ' ' + QByteArray::number(qulonglong(ns.st_dev)) +
                             ':' + QByteArray::number(qulonglong(ns.st_ino));
    const auto of = [&](unsigned n) { return where + " node " + QByteArray::number(n) + '\n'; };
    const QByteArray here = of(node);
    const auto entries = [&](const std::vector<int> &ids, long long shift = 0) {
        QByteArray text;
        for (unsigned a = 0; a < kAreaCount; ++a)
            text += "segment " + QByteArray::number(a) + " 0x" +
                    QByteArray::number(quint32(keyOf(testing_support::dataKey(node, a))), 16) + ' ' +
                    QByteArray::number(ids[a]) + ' ' + QByteArray::number(qlonglong(madeAt(ids[a])) + shift) + '\n';
        return text;
    };
    struct Case {
        const char *label;
        QByteArray record;
        bool othersMayWrite; // as on a card that shows every file writable by all
    };
    const Case cases[] = {
        {"another boot", "where 00000000-0000-0000-0000-000000000000 1:1\n" + entries(others), false},
        // A namespace's number comes back once it has ended, and its ids begin anew in the same order.
        {"an ended namespace of the same number", here + entries(others, -7), false},
        // Another node's record copied under this node's name, and one of the form that named no node.
        {"another node's", of(node + 1) + entries(others), false},
        {"no node named", where + '\n' + entries(others), false},
        {"another key", here + "segment 0 0x" + QByteArray::number(quint32(aside), 16) + ' ' +
                            QByteArray::number(elsewhere) + ' ' + QByteArray::number(qlonglong(madeAt(elsewhere))) +
                            '\n', true},
    };
    // The key files that give the leftovers' keys, kept under other names too: a run of the node
    // replaces or removes them, and each case puts them back.
    std::vector<QByteArray> keyFiles;
    for (unsigned a = 0; a < kAreaCount; ++a) {
        keyFiles.push_back(QFile::encodeName(QSharedMemory(testing_support::dataKey(node, a)).nativeKey()));
        ASSERT_EQ(::link(keyFiles.back().constData(), (keyFiles.back() + ".kept").constData()), 0);
    }
    for (const Case &c : cases) {
        for (const QByteArray &file : keyFiles) {
            ::unlink(file.constData());
            ASSERT_EQ(::link((file + ".kept").constData(), file.constData()), 0);
        }
        QFile record(QStringLiteral("%1/SMNode%2.record").arg(QDir::tempPath()).arg(node));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(c.record);
        record.close();
        if (c.othersMayWrite) {
            ASSERT_TRUE(record.setPermissions(record.permissions() | QFile::WriteGroup | QFile::WriteOther));
        }
        LogCapture log;
        auto supervisor = std::make_unique<Marbeck>(nullptr, dir.path());
        supervisor->nodeList = nodeBytes({node});
        ASSERT_TRUE(supervisor->starWorking()) << c.label << "\n" << log.texts().join('\n').toStdString();
        const std::vector<int> running = testing_support::segmentIds(node);
        for (unsigned a = 0; a < kAreaCount; ++a)
            EXPECT_NE(running[a], others[a]) << c.label << ": area " << a;
        supervisor.reset();
        EXPECT_TRUE(log.texts().filter(QStringLiteral("ipcrm")).isEmpty()) << log.texts().join('\n').toStdString();
        EXPECT_TRUE(stillThere(elsewhere)) << c.label;
        for (unsigned a = 0; a < kAreaCount; ++a)
            EXPECT_TRUE(stillThere(others[a])) << c.label << ": area " << a;
    }
    for (const QByteArray &file : keyFiles) {
        ::unlink(file.constData());
        ::unlink((file + ".kept").constData());
    }
    for (int id : others)
        ::shmctl(id, IPC_RMID, nullptr);
    ::shmctl(elsewhere, IPC_RMID, nullptr);
}

// The node's lock files, with a temp folder of the test's own.
class NodeLocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
    }
    void TearDown() override
    {
        if (hadTmp)
            qputenv("TMPDIR", savedTmp);
        else
            qunsetenv("TMPDIR");
    }

    QTemporaryDir temp;
    QByteArray savedTmp;
    bool hadTmp = false;
};

// The lock file lies in a folder open to everyone: a link or a FIFO in its place is never followed
// or waited on, but named, and the node is not run.
TEST_F(NodeLocks, ALinkOrAFifoInPlaceOfTheLockFileIsRefused)
{
    const QString path = temp.path() + QStringLiteral("/SMNode%1.lock").arg(kNode + 9);
    const QByteArray name = QFile::encodeName(path);
    const QString target = temp.path() + QStringLiteral("/target");

    ASSERT_TRUE(QFile::link(target, path));
    nodecheck::NodeLock lock;
    const QString owner = QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    const QString foreign = QStringLiteral("its lock file %1 is %2 of %3, not a file the controller made; remove it");
    EXPECT_EQ(lock.take(kNode + 9, temp.path()), foreign.arg(path, QStringLiteral("a link"), owner));
    EXPECT_FALSE(QFile::exists(target));

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    EXPECT_EQ(lock.take(kNode + 9, temp.path()), foreign.arg(path, QStringLiteral("a FIFO"), owner));

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(lock.take(kNode + 9, temp.path()), QString());
}

// A node that started without the lock beside its files (here: before there was a VamData) takes it
// before its first save there. Should another controller have saved there meanwhile, this one's
// values are older: it holds the lock all the same, so that nobody else saves, but saves nothing.
TEST_F(NodeLocks, ALateLockSavesOnlyIntoAFolderNobodyChangedMeanwhile)
{
    const unsigned node = kNode + 10;
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    const QString data = program.path() + QStringLiteral("/VamData");
    const QString folder = data + QStringLiteral("/%1#Node").arg(node);
    nodecheck::NodeLock lock;
    ASSERT_EQ(lock.take(node, program.path()), QString());
    ASSERT_TRUE(QDir().mkpath(data));
    EXPECT_EQ(lock.holdFiles(), QString());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral(".lock")));
    lock.release();

    ASSERT_TRUE(QDir(data).removeRecursively());
    ASSERT_EQ(lock.take(node, program.path()), QString());
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile saved(folder + QStringLiteral("/Vam22"));
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
    }
    const QString changed = QStringLiteral("the node's files in %1 were changed while this controller ran without "
                                           "their lock (another controller saved there); it saves nothing more there")
                                .arg(folder);
    EXPECT_EQ(lock.holdFiles(), changed);
    EXPECT_EQ(lock.holdFiles(), changed);
    nodecheck::NodeLock other;
    EXPECT_EQ(other.take(node, program.path()),
              QStringLiteral("another controller runs it (process %1)").arg(QCoreApplication::applicationPid()));
}
