// The real controller, started from a copy of the program directory: it serves node 1 over UDP,
// runs what the mailbox downloads, stops in order on SIGTERM or SIGINT, outlives a console that
// was closed under it or before it started, says on its console why it aborts, and continues after a
// restart from what its persistence worker saved. Tests here hold the CTest resource lock "node1".
#include "consolepipe.h"
#include "controllerfixture.h"
#include "lebytes.h"
#include "segments.h"
#include "stationclient.h"
#include "vam.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <signal.h>

using namespace station;
using testing_support::ConsolePipe;
using testing_support::existingSegments;
using testing_support::StationClient;

namespace {

constexpr std::uint32_t kVariableAt = (10 - 1) * 4; // RealVariables point 10
constexpr std::uint32_t kCounterAt = (1801 - 1) * 4; // IntVariables point 1801, the first retained one

const unsigned char *bytesOf(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

QByteArray raw(const unsigned char *p, int n) { return QByteArray(reinterpret_cast<const char *>(p), n); }

QByteArray f32(float v)
{
    unsigned char b[4];
    le::putF32(b, v);
    return raw(b, 4);
}

QByteArray elementImage(std::uint16_t funcNo, std::uint16_t pointNo, std::uint16_t linkMask,
                        const std::vector<std::uint32_t> &inputs, std::uint16_t typeWord)
{
    unsigned char p[46] = {};
    le::putU16(p + rec::funcNo, funcNo);
    le::putU16(p + rec::pointNo, pointNo);
    le::putU16(p + rec::linkMask, linkMask);
    for (std::size_t k = 0; k < inputs.size(); ++k)
        le::putU32(p + rec::input + 4 * k, inputs[k]);
    le::putU16(p + 40, typeWord); // image bytes 40.. hold record bytes 48.., the type word first
    return raw(p, sizeof p);
}

// Program 1, the only program of task 1, the only task of the main list: element 1 reads
// IntVariables point 1801, element 2 adds 1, element 3 writes the sum back. So the retained point
// counts the cycles in which the program ran.
struct CountingProgram {
    QByteArray program, elements, task, mainList;

    CountingProgram()
    {
        constexpr std::uint16_t intOut = 1u << typebit::output1Numeric | 1u << typebit::output1Integer;
        constexpr std::uint16_t intIn2 = 1u << (typebit::inputNumeric + 1) | 1u << (typebit::inputInteger + 1);
        constexpr std::uint32_t out1Of1 = 0 * rec::size + rec::output1;
        constexpr std::uint32_t out1Of2 = 1 * rec::size + rec::output1;
        elements = elementImage(14, 1801, 0, {}, intOut) + elementImage(61, 0, 1, {out1Of1, 1}, intOut | intIn2) +
                   elementImage(27, 1801, 1, {out1Of2}, 0);
        unsigned char programRecord[progrec::size] = {};
        for (unsigned n = 1; n <= 3; ++n)
            le::putU32(programRecord + progrec::elementRef + 4 * (n - 1), (n - 1) * rec::size + 1);
        program = raw(programRecord, sizeof programRecord);
        unsigned char taskRecord[taskrec::size] = {};
        le::putU32(taskRecord + taskrec::programRef, 1);
        task = raw(taskRecord, sizeof taskRecord);
        unsigned char list[kAreaSize[MainTaskList]] = {};
        le::putU32(list, 1);
        mainList = raw(list, sizeof list);
    }
};

class Controller : public testing_support::ControllerFixture {
protected:
    // IntVariables point 1801 as published, or -1 without a reply.
    int counter()
    {
        const QByteArray b = client.readArea(IntVariables, kCounterAt, 4);
        return b.size() == 4 ? le::i32(bytesOf(b)) : -1;
    }
    // The same point in its retained file, or -1 while there is none.
    int retainedCounter() const
    {
        const QByteArray b = nodeFile("AutoVam23");
        return b.size() == 800 ? le::i32(bytesOf(b)) : -1;
    }
    QByteArray variable() { return client.readArea(RealVariables, kVariableAt, 4); }

    // Downloads the counting program through the mailbox and waits until it runs.
    void download()
    {
        const CountingProgram p;
        ASSERT_EQ(client.downloadProgram(CmdProgramElementsOffline, 1, p.program, p.elements), 0);
        // The task's payload would overwrite the element images: it goes out once they were taken.
        ASSERT_TRUE(waitUntil([&] { return client.readArea(ProgramTable, 0, 12) == p.program.left(12); }));
        ASSERT_EQ(client.downloadMainList(1, p.task, p.mainList), 0);
        ASSERT_TRUE(waitUntil([&] { return counter() > 0; }));
    }

    StationClient client{kNode};
};

} // namespace

TEST_F(Controller, RunsADownloadStopsOnSigtermAndContinuesAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(existingSegments(kNode), 51);
    const QByteArray started("]:   Quillon star Working");
    EXPECT_TRUE(output().contains("DebugMsg [" ) && output().contains(started + "\n")) << output().toStdString();
    EXPECT_TRUE(file(QStringLiteral("quillon_log.txt")).contains(started + "\r\n"));

    // A write request travels through the engine and comes back published.
    ASSERT_EQ(client.writeArea(RealVariables, kVariableAt, f32(7.25f)), 0);
    EXPECT_TRUE(waitUntil([&] { return variable() == f32(7.25f); }));
    ASSERT_NO_FATAL_FAILURE(download());
    ASSERT_TRUE(waitUntil([&] { return counter() >= 10; }));
    const int counted = counter();

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output().endsWith("\n0")) << output().right(200).toStdString();
    EXPECT_EQ(existingSegments(kNode), 0);

    // No regular pass came after the first one (ten seconds apart): the worker's last pass, after
    // the engine's last cycle, saved the written area, the downloaded tables and the counter.
    EXPECT_EQ(nodeFile("Vam22").mid(kVariableAt, 4), f32(7.25f));
    EXPECT_EQ(nodeFile("Vam39").left(2), QByteArray("\x0e\x00", 2));
    EXPECT_EQ(nodeFile("Vam36").left(4), QByteArray("\x01\x00\x00\x00", 4));
    const int saved = retainedCounter();
    EXPECT_GE(saved, counted);
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("cwd"))).isEmpty());

    ASSERT_NO_FATAL_FAILURE(start());
    int resumed = 0;
    ASSERT_TRUE(waitUntil([&] { return (resumed = counter()) > 0; })); // 0 until the first publication
    EXPECT_GE(resumed, saved);
    EXPECT_EQ(variable(), f32(7.25f));
    EXPECT_TRUE(waitUntil([&] { return counter() > resumed; }));

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output().endsWith("\n0"));
    EXPECT_EQ(file(QStringLiteral("quillon_log.txt")).count(started + "\r\n"), 2);
}

TEST_F(Controller, AfterAKillARestartContinuesFromTheLastPersistencePass)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(client.writeArea(RealVariables, kVariableAt, f32(7.25f)), 0);
    ASSERT_NO_FATAL_FAILURE(download());
    // The first pass after the download; passes are about ten seconds apart.
    ASSERT_TRUE(waitUntil(
        [&] {
            return nodeFile("Vam22").mid(kVariableAt, 4) == f32(7.25f) && nodeFile("Vam39").size() == 720000 &&
                   retainedCounter() > 0;
        },
        30000));
    const int passed = retainedCounter();

    // Changes after the pass are lost with the kill.
    ASSERT_EQ(client.writeArea(RealVariables, kVariableAt, f32(9.5f)), 0);
    int last = 0;
    ASSERT_TRUE(waitUntil([&] { return variable() == f32(9.5f) && (last = counter()) >= passed + 15; }));
    process.kill();
    ASSERT_TRUE(process.waitForFinished(kStopMs));
    ASSERT_EQ(retainedCounter(), passed) << "a pass came between";

    // The killed process left its segments, holding its last cycle, to the restarted one: only a
    // count below the last one comes from the restarted engine.
    ASSERT_NO_FATAL_FAILURE(start());
    int resumed = 0;
    ASSERT_TRUE(waitUntil([&] {
        resumed = counter();
        return resumed > 0 && resumed < last;
    }));
    EXPECT_GE(resumed, passed);
    EXPECT_EQ(variable(), f32(7.25f));
    EXPECT_TRUE(waitUntil([&] { return counter() > resumed; }));

    ASSERT_TRUE(stopWith(SIGINT));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(existingSegments(kNode), 0);
}

TEST_F(Controller, AConsoleClosedUnderItCostsOnlyTheConsoleCopy)
{
    ConsolePipe console;
    ASSERT_TRUE(console.valid());
    process.setStandardOutputFile(console.path());
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return console.read().contains("]:   Quillon star Working\n"); }))
        << console.read().toStdString();
    console.closeReader();

    // An item the engine refuses makes it log, into the closed console first.
    ASSERT_EQ(client.write({{MessageQueue, 0, QByteArray(1, '\x02')}}), 0);
    const QByteArray refused =
        QStringLiteral("]:   地址异常 NumCode= %1 AddrHL =  0 DLenHL 1\r\n").arg(static_cast<int>(MessageQueue)).toUtf8();
    const QString logFile = QStringLiteral("quillon_log.txt");
    ASSERT_TRUE(waitUntil([&] { return file(logFile).contains(refused); })) << file(logFile).right(500).toStdString();

    QByteArray echo("\x04\x2a", 2);
    echo += "still there";
    EXPECT_EQ(client.exchange(echo).bytes.left(echo.size()), echo);
    ASSERT_EQ(client.writeArea(RealVariables, kVariableAt, f32(3.5f)), 0);
    ASSERT_TRUE(waitUntil([&] { return variable() == f32(3.5f); }));

    // The orderly stop still runs, its last persistence pass included.
    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(existingSegments(kNode), 0);
    EXPECT_EQ(nodeFile("Vam22").mid(kVariableAt, 4), f32(3.5f));
}

// Started with 0, 1 and 2 closed, as an old init script does: they hold /dev/null, so none of the
// station's own descriptors (its stop pipe, Qt's) takes their place, and what the loader or a
// library writes to stderr stops nothing.
TEST_F(Controller, StandardDescriptorsClosedAtItsStartStopNothing)
{
    process.standardClosed = true;
    ASSERT_NO_FATAL_FAILURE(start());
    const QString fds = QStringLiteral("/proc/%1/fd/").arg(process.processId());
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(QFile::symLinkTarget(fds + QString::number(fd)).toStdString(), "/dev/null") << "descriptor " << fd;
    {
        QFile stderrOfIt(fds + QStringLiteral("2"));
        ASSERT_TRUE(stderrOfIt.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        EXPECT_EQ(stderrOfIt.write("a library's warning\n"), 20);
    }
    ASSERT_EQ(client.writeArea(RealVariables, kVariableAt, f32(3.5f)), 0);
    ASSERT_TRUE(waitUntil([&] { return variable() == f32(3.5f); })) << "it stopped";

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(existingSegments(kNode), 0);
    EXPECT_EQ(nodeFile("Vam22").mid(kVariableAt, 4), f32(3.5f));
    EXPECT_TRUE(file(QStringLiteral("quillon_log.txt")).contains("]:   Quillon star Working\r\n"));
}

// A fatal message (here a plug-in's block's, on the engine's thread) is the last line on the console
// before Qt aborts the process, as it is in the file.
TEST_F(Controller, AFatalMessageReachesTheConsoleBeforeTheAbort)
{
    constexpr unsigned kFatalFunc = 780; // a number no station block uses
    ASSERT_TRUE(QFile::copy(QStringLiteral(HOSTILE_PLUGIN_DIR "/fatal.so"),
                            dir.filePath(QStringLiteral("VamFunc/libVam%1.so").arg(kFatalFunc))));
    ASSERT_NO_FATAL_FAILURE(layCountingProgram(kFatalFunc));
    process.noCore = true;
    launch(process, dir.path());
    ASSERT_TRUE(process.waitForFinished(kStartMs)) << output().toStdString();

    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    const QByteArray text = "]:   block state broken beyond repair";
    const QList<QByteArray> lines = output().split('\n');
    ASSERT_GE(lines.size(), 2);
    const QByteArray &last = lines[lines.size() - 2];
    EXPECT_TRUE(lines.last().isEmpty() && last.startsWith("FatalMsg [") && last.endsWith(text))
        << output().right(300).toStdString();
    EXPECT_TRUE(file(QStringLiteral("quillon_log.txt")).endsWith(text + "\r\n"));
}

// What a plug-in printed without a line feed, left in stdout's buffer, is not glued to the exit code.
TEST_F(Controller, ThePrintOfAPluginLeavesTheExitCodeOnALineOfItsOwn)
{
    constexpr unsigned kPrintFunc = 781; // a number no station block uses
    ASSERT_TRUE(QFile::copy(QStringLiteral(HOSTILE_PLUGIN_DIR "/unfinished.so"),
                            dir.filePath(QStringLiteral("VamFunc/libVam%1.so").arg(kPrintFunc))));
    ASSERT_NO_FATAL_FAILURE(layCountingProgram(kPrintFunc));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitUntil([&] { return counted() > 0; })); // the plug-in's block has run
    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output().endsWith("a plug-in's unfinished line\n0")) << output().right(300).toStdString();
}
