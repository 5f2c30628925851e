// One controller per node, and a stop that loses nothing it acknowledged: a second controller for a
// running node 1 is refused without touching the running one; a stop signal right after a burst of
// writes still saves every write answered 0, whatever Q's period, the stop byte, the signals the
// launcher left ignored or blocked, or a log reader that reads nothing. Tests here hold the CTest
// resource lock "node1".
#include "childprogram.h"
#include "controllerfixture.h"
#include "lebytes.h"
#include "segments.h"
#include "stationclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace station;
using testing_support::existingSegments;
using testing_support::StationClient;

namespace {

constexpr std::uint32_t pointAt(unsigned point) { return (point - 1) * 4; } // RealVariables

QByteArray f32(float v)
{
    unsigned char b[4];
    le::putF32(b, v);
    return QByteArray(reinterpret_cast<const char *>(b), 4);
}

// Attributes bytes the engine reads each cycle.
constexpr unsigned kStopByte = 43;
constexpr unsigned kQPeriod = 95; // u16
constexpr unsigned kDisableB = 114;
constexpr unsigned kDisableQ = 129;
constexpr unsigned kRetainedPoint = 1801; // the first point of RealVariables' retained region

class ControllerStop : public testing_support::ControllerFixture {
protected:
    // What every orderly stop leaves: the code printed last, and no segment.
    void expectOrderlyEnd()
    {
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(output().endsWith("\n0")) << output().right(300).toStdString();
        EXPECT_EQ(existingSegments(kNode), 0);
    }

    // Waits until the engine has ended n more cycles (its counter in SystemStatus): a write queued
    // before has then been taken by B.
    bool waitCycles(int n)
    {
        const int from = client.cycleCounter();
        return from >= 0 && waitUntil([&] {
                   const int now = client.cycleCounter();
                   return now >= from + n || (now >= 0 && now < from); // or it wrapped
               });
    }
    // Lays an area image, or a retained file, that the controller loads at its next start.
    void lay(const QString &name, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("VamData/1#Node")));
        QFile f(dir.filePath(QStringLiteral("VamData/1#Node/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Writes, answered 1 while the queue is full (B disabled) and each logging one line, until the
    // pipe read at fd has taken none of the last 300 lines.
    void refuseUntilStalled(int fd)
    {
        int stalled = 0;
        int lastUnread = -1;
        for (int k = 0; k < 50000 && stalled < 300; ++k) {
            const int result = client.write({{RealMemory, 0, f32(1.0f)}});
            ASSERT_TRUE(result == 0 || result == 1) << "write " << k << " answered " << result;
            int now = 0;
            if (::ioctl(fd, FIONREAD, &now) != 0)
                now = -1;
            stalled = result == 1 && now == lastUnread ? stalled + 1 : 0;
            lastUnread = now;
        }
        ASSERT_EQ(stalled, 300) << "the pipe never filled";
    }
    static QByteArray readAvailable(int fd)
    {
        QByteArray all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<int>(n));
        return all;
    }
    // Lays Attributes with B disabled: the queue fills, and every further write logs one line.
    void disableB()
    {
        QByteArray attributes(kAreaSize[Attributes], '\0');
        attributes[kDisableB] = 1;
        lay(QStringLiteral("Vam42"), attributes);
    }

    // Starts the controller with its console in a FIFO that the test holds and does not read, and
    // fills it until it stalls.
    void startWithStalledConsole()
    {
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("console")));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        consoleReader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(consoleReader, 0);
        process.setStandardOutputFile(QFile::decodeName(fifo));
        ASSERT_NO_FATAL_FAILURE(disableB());
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_NO_FATAL_FAILURE(refuseUntilStalled(consoleReader));
    }
    void TearDown() override
    {
        if (consoleReader >= 0)
            ::close(consoleReader); // a stalled station of the old kind then runs on, and stops
        ControllerFixture::TearDown();
    }

    StationClient client{kNode};
    int consoleReader = -1;
};

const QString kHeldLine = QStringLiteral(
    "]:   node 1 held by its stop byte (byte 43 of Attributes, saved in VamData/1#Node/Vam42): no block runs "
    "and no write is applied; to run it, stop it, clear that byte in the saved image and start it again\n");

struct StopCase {
    const char *name;
    unsigned qPeriod;
    unsigned disable; // an Attributes disable byte set in the loaded image, or 0
    bool stopByte;    // set by a write before the stop signal
};
const StopCase kStopCases[] = {
    {"Running_Q0", 0, 0, false},        {"Running_Q3000", 3000, 0, false}, {"Running_Q5000", 5000, 0, false},
    {"StopByte_Q0", 0, 0, true},        {"StopByte_Q3000", 3000, 0, true}, {"StopByte_Q5000", 5000, 0, true},
    {"DisabledB_Q3000", 3000, kDisableB, false}, {"DisabledQ_Q0", 0, kDisableQ, false},
};

class StopKeeps : public ControllerStop, public ::testing::WithParamInterface<StopCase> {};

// Signals the launcher leaves ignored or blocked across exec; the signals sent first must not stop
// the station, SIGTERM then must.
struct Launcher {
    const char *name;
    std::vector<int> ignored;
    std::vector<int> blocked;
    std::vector<int> harmless;
};
const Launcher kLaunchers[] = {
    {"Nohup", {SIGHUP, SIGINT}, {}, {SIGHUP, SIGINT}},
    {"SigtermIgnored", {SIGTERM}, {}, {}},
    {"StopSignalsBlocked", {}, {SIGTERM, SIGINT, SIGHUP}, {}},
};

class Launched : public ControllerStop, public ::testing::WithParamInterface<Launcher> {};

struct SecondPlace {
    const char *name;
    bool ownCopy; // another copy of the program directory, with the same TMPDIR
};
const SecondPlace kPlaces[] = {{"SameDirectory", false}, {"OtherDirectory", true}};

class SecondController : public ControllerStop, public ::testing::WithParamInterface<SecondPlace> {};

struct StopSignal {
    const char *name;
    int signal;
};
const StopSignal kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

class StopAfterWrites : public ControllerStop, public ::testing::WithParamInterface<StopSignal> {};

// Cases are named, and printed, by their labels.
void PrintTo(const SecondPlace &p, std::ostream *out) { *out << p.name; }
void PrintTo(const StopSignal &s, std::ostream *out) { *out << s.name; }
void PrintTo(const StopCase &c, std::ostream *out) { *out << c.name; }
void PrintTo(const Launcher &l, std::ostream *out) { *out << l.name; }

template <class T>
std::string caseName(const ::testing::TestParamInfo<T> &info)
{
    return info.param.name;
}

} // namespace

TEST_P(SecondController, IsRefusedAndLeavesTheRunningOneAlone)
{
    ASSERT_NO_FATAL_FAILURE(layCountingProgram());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return counted() >= 3; })) << output().toStdString();
    const qint64 firstPid = process.processId();

    QTemporaryDir copy;
    QString secondDir = dir.path();
    if (GetParam().ownCopy) {
        ASSERT_TRUE(copy.isValid());
        ASSERT_NO_FATAL_FAILURE(testing_support::copyProgramDirectory(copy.path()));
        secondDir = copy.path();
    }

    // The running one's counter, sampled throughout: a second that took over or reloaded the areas
    // would set it back.
    std::vector<double> counts{counted()};
    QProcess second;
    launch(second, secondDir);
    ASSERT_TRUE(second.waitForStarted(kStartMs));
    QElapsedTimer timer;
    timer.start();
    while (second.state() != QProcess::NotRunning && timer.elapsed() < 30000) { // armel runs under qemu
        second.waitForFinished(100);
        counts.push_back(counted());
    }
    ASSERT_EQ(second.state(), QProcess::NotRunning) << "the second controller still runs after 30 s";
    counts.push_back(counted());
    std::ostringstream seen;
    for (double c : counts)
        seen << c << ' ';
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << seen.str();
    EXPECT_TRUE(waitUntil([&] { return counted() > counts.back(); })) << seen.str();

    const QByteArray said = second.readAllStandardOutput();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(said.endsWith("\n1")) << said.right(300).toStdString();
    const QRegularExpression refusal(
        QStringLiteral("^CriticalMsg \\[[^\\]\\n]*\\]:   ") +
            QRegularExpression::escape(
                QStringLiteral("node 1 not run: another controller runs it (process %1)").arg(firstPid)) +
            QStringLiteral("$"),
        QRegularExpression::MultilineOption);
    int refusals = 0;
    for (auto m = refusal.globalMatch(QString::fromUtf8(said)); m.hasNext(); m.next())
        ++refusals;
    EXPECT_EQ(refusals, 1) << said.toStdString();
    if (GetParam().ownCopy) {
        const QDir nodeDir(QDir(secondDir).filePath(QStringLiteral("VamData/1#Node")));
        EXPECT_EQ(nodeDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList());
    }

    // The running one still takes writes and saves them at its stop.
    ASSERT_EQ(client.writeArea(RealVariables, pointAt(10), f32(7.25f)), 0);
    EXPECT_TRUE(waitUntil([&] { return client.readArea(RealVariables, pointAt(10), 4) == f32(7.25f); }));
    ASSERT_TRUE(stopWith(SIGTERM));
    expectOrderlyEnd();
    EXPECT_EQ(nodeFile("Vam22").mid(pointAt(10), 4), f32(7.25f));
    // A clean stop removes its lock files, so that any user may run the node next.
    EXPECT_FALSE(QFile::exists(QDir(tempFolder()).filePath(QStringLiteral("SMNode1.lock"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("VamData/1#Node.lock"))));

    // A killed controller leaves its lock files but holds no lock: the next one starts at once.
    ASSERT_NO_FATAL_FAILURE(start());
    process.kill();
    ASSERT_TRUE(process.waitForFinished(kStopMs));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(stopWith(SIGTERM));
    expectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(Places, SecondController, ::testing::ValuesIn(kPlaces), caseName<SecondPlace>);

TEST_P(StopAfterWrites, SavesEveryWriteAnsweredBeforeTheSignal)
{
    constexpr unsigned kFirst = 100;
    constexpr unsigned kWrites = 200;
    const auto valueOf = [](unsigned k) { return 1000.25f + static_cast<float>(k); };
    ASSERT_NO_FATAL_FAILURE(start());

    for (unsigned k = 0; k < kWrites; ++k)
        ASSERT_EQ(client.write({{RealVariables, pointAt(kFirst + k), f32(valueOf(k))}}), 0) << "write " << k;
    ASSERT_TRUE(signalProcess(GetParam().signal));
    const int late = client.write({{RealVariables, pointAt(kFirst + kWrites), f32(-2.5f)}});
    EXPECT_TRUE(late == -1 || late == StationClient::kNoReply) << "a write after the signal was answered " << late;

    // The late write's wait runs events, so the process may have been reaped there already.
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(kStopMs));
    expectOrderlyEnd();
    const QByteArray saved = nodeFile("Vam22");
    ASSERT_EQ(saved.size(), static_cast<int>(kAreaSize[RealVariables]));
    std::ostringstream lost;
    for (unsigned k = 0; k < kWrites; ++k)
        if (saved.mid(pointAt(kFirst + k), 4) != f32(valueOf(k)))
            lost << (kFirst + k) << ' ';
    EXPECT_EQ(lost.str(), "") << "points whose acknowledged write was not saved";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAfterWrites, ::testing::ValuesIn(kSignals), caseName<StopSignal>);

// What B applied before the stop, the stop byte included, is saved at the stop, retained files and
// area images alike; a restart shows it at once. A disabled B or Q keeps its meaning at the stop.
TEST_P(StopKeeps, WhatBAppliedAndARestartShowsIt)
{
    const StopCase &c = GetParam();
    QByteArray attributes(kAreaSize[Attributes], '\0');
    attributes[kQPeriod] = static_cast<char>(c.qPeriod & 0xff);
    attributes[kQPeriod + 1] = static_cast<char>(c.qPeriod >> 8);
    if (c.disable != 0)
        attributes[c.disable] = 1;
    ASSERT_NO_FATAL_FAILURE(lay(QStringLiteral("Vam42"), attributes));
    // An earlier run saved 1.0 in the retained point.
    QByteArray variables(kAreaSize[RealVariables], '\0');
    variables.replace(pointAt(kRetainedPoint), 4, f32(1.0f));
    ASSERT_NO_FATAL_FAILURE(lay(QStringLiteral("Vam22"), variables));
    ASSERT_NO_FATAL_FAILURE(lay(QStringLiteral("AutoVam22"), f32(1.0f) + QByteArray(796, '\0')));

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(client.write({{RealVariables, pointAt(kRetainedPoint), f32(2.0f)}}), 0);
    ASSERT_EQ(client.write({{RealMemory, 0, f32(3.5f)}}), 0);
    ASSERT_TRUE(waitCycles(2));
    if (c.stopByte) {
        ASSERT_EQ(client.write({{Attributes, kStopByte, QByteArray(1, '\1')}}), 0);
        ASSERT_TRUE(waitCycles(2));
    }
    ASSERT_TRUE(stopWith(SIGTERM));
    expectOrderlyEnd();

    const bool saved = c.disable == 0;
    const QByteArray retained = f32(saved ? 2.0f : 1.0f);
    const QByteArray memory = saved ? f32(3.5f) : QByteArray(4, '\0');
    EXPECT_EQ(nodeFile("Vam22").mid(pointAt(kRetainedPoint), 4), retained);
    EXPECT_EQ(nodeFile("AutoVam22").left(4), retained);
    EXPECT_EQ(nodeFile("Vam20").left(4) == f32(3.5f), saved);
    EXPECT_EQ(nodeFile("Vam42").mid(kStopByte, 1), QByteArray(1, c.stopByte ? '\1' : '\0'));

    ASSERT_NO_FATAL_FAILURE(start());
    // A disabled Q publishes nothing, at a start too.
    if (c.disable != kDisableQ) {
        EXPECT_TRUE(waitUntil([&] {
            return client.readArea(RealVariables, pointAt(kRetainedPoint), 4) == retained &&
                   client.readArea(RealMemory, 0, 4) == memory &&
                   client.readArea(Attributes, kStopByte, 1) == QByteArray(1, c.stopByte ? '\1' : '\0');
        }));
    }
    ASSERT_TRUE(stopWith(SIGTERM));
    expectOrderlyEnd();
    const bool held = QString::fromUtf8(output()).contains(kHeldLine);
    EXPECT_EQ(held, c.stopByte) << output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, StopKeeps, ::testing::ValuesIn(kStopCases), caseName<StopCase>);

TEST_P(Launched, StopsOnSigtermOnlyAndInOrder)
{
    process.ignored = GetParam().ignored;
    process.blocked = GetParam().blocked;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(client.write({{RealVariables, pointAt(10), f32(7.25f)}}), 0);
    for (int s : GetParam().harmless)
        ASSERT_TRUE(signalProcess(s));
    // A signal taken would refuse this write.
    EXPECT_EQ(client.write({{RealVariables, pointAt(11), f32(8.5f)}}), 0);
    ASSERT_TRUE(stopWith(SIGTERM)) << "SIGTERM did not stop it";
    expectOrderlyEnd();
    EXPECT_EQ(nodeFile("Vam22").mid(pointAt(10), 8), f32(7.25f) + f32(8.5f));
}

INSTANTIATE_TEST_SUITE_P(Launchers, Launched, ::testing::ValuesIn(kLaunchers), caseName<Launcher>);

// A SIGTERM that the launcher left pending, blocked and ignored, is taken once the station can stop
// in order: neither lost to the inherited SIG_IGN nor a death before the node is up.
TEST_F(ControllerStop, ASigtermPendingAtExecStopsItInOrder)
{
    if (testing_support::emulated())
        GTEST_SKIP() << "the emulator takes a pending signal for itself and drops it at exec";
    process.ignored = {SIGTERM};
    process.blocked = {SIGTERM};
    process.pending = {SIGTERM};
    launch(process, dir.path());
    ASSERT_TRUE(process.waitForStarted(kStartMs));
    ASSERT_TRUE(process.waitForFinished(kStartMs)) << "the pending SIGTERM was lost";
    expectOrderlyEnd();
}

// A log FIFO whose reader holds it open and reads nothing: the lines that do not fit are left out
// of it, and the station keeps answering and stops in order.
TEST_F(ControllerStop, ALogReaderThatReadsNothingHoldsNothingUp)
{
    const QString fifo = dir.filePath(QStringLiteral("quillon_log.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Reader {
        int fd;
        ~Reader() { ::close(fd); } // a stalled station of the old kind then runs on
    } reader{::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(reader.fd, 0);
    ASSERT_NO_FATAL_FAILURE(disableB());
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_NO_FATAL_FAILURE(refuseUntilStalled(reader.fd));

    ASSERT_TRUE(stopWith(SIGTERM)) << "SIGTERM did not stop it";
    expectOrderlyEnd();
    const QByteArray logged = readAvailable(reader.fd);
    ASSERT_TRUE(logged.endsWith("\r\n"));
    for (const QByteArray &line : logged.chopped(1).split('\n'))
        EXPECT_TRUE(line.endsWith('\r') && line.contains("Msg [")) << "a line cut: " << line.toStdString();
}

// Standard output into a pipe whose reader holds it and reads nothing (a terminal held by Ctrl-S, a
// stalled logger): the station keeps answering and stops in order, and once the reader reads it
// gets every line and then the code.
TEST_F(ControllerStop, AConsoleReaderThatReadsNothingHoldsNothingUp)
{
    ASSERT_NO_FATAL_FAILURE(startWithStalledConsole());

    // The stop goes as far as the console allows: every node saved and its segments gone.
    ASSERT_TRUE(signalProcess(SIGTERM));
    EXPECT_TRUE(waitUntil([&] { return existingSegments(kNode) == 0; }, kStopMs)) << "the stop waited for the console";
    QByteArray console;
    EXPECT_TRUE(waitUntil([&] {
        console += readAvailable(consoleReader);
        return console.endsWith("\n0");
    }, kStopMs));
    ASSERT_TRUE(process.waitForFinished(kStopMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    console += readAvailable(consoleReader);
    EXPECT_TRUE(console.endsWith("\n0")) << console.right(300).toStdString();
    EXPECT_FALSE(console.contains(" missing here: ")) << "a short stall cost the console lines";
    EXPECT_GT(console.count("]:   mem"), 300); // the refused writes
}

// Once all is saved and only the console holds the process, a second stop signal ends it.
TEST_F(ControllerStop, ASecondStopSignalEndsAProcessHeldOnlyByItsConsole)
{
    ASSERT_NO_FATAL_FAILURE(startWithStalledConsole());

    ASSERT_TRUE(signalProcess(SIGTERM));
    ASSERT_TRUE(waitUntil([&] { return existingSegments(kNode) == 0; }, kStopMs)) << "the stop waited for the console";
    // The segments go a moment before the handlers do: one taken in between is spent, as during the
    // save, so the operator's signal is sent again until one ends it.
    for (int tries = 0; tries < kStopMs / 200 && process.state() != QProcess::NotRunning; ++tries)
        if (signalProcess(SIGTERM))
            process.waitForFinished(200);
    EXPECT_EQ(process.state(), QProcess::NotRunning) << "a second SIGTERM did not end it";
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("VamData/1#Node.lock"))));
}
