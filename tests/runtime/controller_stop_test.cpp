// One controller per node, and a stop that loses nothing it acknowledged: a second controller for a
// running node 1 is refused without touching the running one, and a stop signal right after a burst
// of writes still saves every write answered 0. Tests here hold the CTest resource lock "node1".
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

#include <signal.h>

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

    StationClient client{kNode};
};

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
    EXPECT_TRUE(QFile::exists(QDir(tempFolder()).filePath(QStringLiteral("SMNode1.lock"))));

    // The lock file stays, but a killed controller holds no lock: the next one starts at once.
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
