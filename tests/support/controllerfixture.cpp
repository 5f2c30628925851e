/*
 * Runs the controller as a child process from a private copy of the built program directory and
 * under a private TMPDIR. SetUp makes both and checks that the node's UDP port is free, start
 * launches the child and waits until it answers an echo, and TearDown stops it, clears its
 * segments and restores TMPDIR. Waiting also watches the child, so a controller that dies ends the
 * wait early.
 */
#include "controllerfixture.h"

#include "blockbench.h"
#include "childprogram.h"
#include "controlprogram.h"
#include "lebytes.h"
#include "segments.h"
#include "stationclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QThread>
#include <QUdpSocket>

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Once the child has been reaped its id reads 0, and kill(0, ...) would hit the whole process
// group, the test runner included. Until this thread reaps it, the id cannot be reused.
bool signalChild(const QProcess &process, int signal)
{
    const qint64 pid = process.processId();
    if (process.state() == QProcess::NotRunning || pid <= 1)
        return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

} // namespace

// Runs in the child between fork and exec: async-signal-safe calls only.
void LaunchedProcess::setupChildProcess()
{
    // Ignored signals, the signal mask and pending signals all survive exec, so the program starts
    // with them as set here.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int s : ignored)
        ::sigaction(s, &ignore, nullptr);
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : blocked)
        sigaddset(&mask, s);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    // This has to follow the blocking: a signal that is already blocked stays pending into the new
    // program, while an unblocked one would act on the child right here.
    for (int s : pending)
        ::kill(::getpid(), s);
    if (noCore) {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    // Descriptors are given out lowest first, so the first files the program opens take the
    // numbers 0 to 2.
    if (standardClosed)
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::close(fd);
}

void ControllerFixture::SetUp()
{
    // Kept apart from the value because an unset variable and an empty one both read as an empty
    // array.
    hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
    savedTmp_ = qgetenv("TMPDIR");
    ASSERT_TRUE(tmp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    {
        // Segments of another station are out of sight under this TMPDIR; its port is not. Without
        // address sharing the bind fails while any other socket holds the port.
        QUdpSocket port;
        // For node 1 this is port 65001. The socket lives only in this block, so the port is free
        // again before a controller starts.
        const auto portNo = static_cast<quint16>(65000 + kNode);
        ASSERT_TRUE(port.bind(QHostAddress::Any, portNo, QUdpSocket::DontShareAddress))
            << "node 1 is in use by another controller";
    }
    ASSERT_TRUE(dir.isValid());
    copyProgramDirectory(dir.path());
}

void ControllerFixture::TearDown()
{
    // A child that never started or has already ended gets no signal, and both waits are skipped.
    // One that outlasts kStopMs after SIGTERM is killed.
    if (signalChild(process, SIGTERM) && !process.waitForFinished(kStopMs)) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
    // Segments that a killed controller left have no user: attaching and detaching each one as its
    // last user removes it.
    existingSegments(kNode);
    EXPECT_EQ(existingSegments(kNode), 0);
    if (hadTmp_)
        qputenv("TMPDIR", savedTmp_);
    else
        qunsetenv("TMPDIR");
}

void copyProgramDirectory(const QString &path)
{
    const QDir from(QStringLiteral(STATION_DIR));
    QDir to(path);
    // QFile::copy creates no directories, so these come first; cwd becomes the working directory
    // in launch.
    for (const QString &sub : {QStringLiteral("VamFunc"), QStringLiteral("VamData"), QStringLiteral("cwd")}) {
        ASSERT_TRUE(to.mkpath(sub));
    }
    for (const QFileInfo &f : from.entryInfoList(QDir::Files)) {
        if (f.fileName().startsWith(QStringLiteral("quillon_log")))
            continue;
        ASSERT_TRUE(QFile::copy(f.filePath(), to.filePath(f.fileName()))) << qPrintable(f.fileName());
    }
    // entryInfoList does not descend into subdirectories, so the plug-ins need a pass of their
    // own.
    const QDir plugins(from.filePath(QStringLiteral("VamFunc")));
    for (const QFileInfo &f : plugins.entryInfoList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(f.filePath(), to.filePath(QStringLiteral("VamFunc/") + f.fileName())));
    }
    ASSERT_TRUE(QFile::exists(to.filePath(QStringLiteral("controller"))));
}

void layProgramImages(BlockBench &bench, const QString &path)
{
    using namespace station;
    const QDir program(path);
    ASSERT_TRUE(program.mkpath(QStringLiteral("VamData/1#Node")));
    for (unsigned a : {MainTaskList, TaskTable, ProgramTable, ElementTable}) {
        QFile image(program.filePath(QStringLiteral("VamData/1#Node/Vam%1").arg(a)));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // Each area is written whole to a file named after its number; comparing the count catches
        // a short write.
        ASSERT_EQ(image.write(reinterpret_cast<const char *>(bench.area(a)), kAreaSize[a]), kAreaSize[a]);
    }
}

void ControllerFixture::launch(QProcess &p, const QString &programDir)
{
    const QDir programs(programDir);
    setProgram(p, programs.filePath(QStringLiteral("controller")));
    p.setWorkingDirectory(programs.filePath(QStringLiteral("cwd")));
    // A test may have set an environment of its own; the private TMPDIR goes into it as well.
    QProcessEnvironment env = p.processEnvironment();
    // An empty environment means that none was set and the child would inherit ours. Inserting
    // TMPDIR into it directly would leave the child with that one variable.
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp_.path());
    p.setProcessEnvironment(env);
    p.start();
}

void ControllerFixture::start()
{
    // Drops the output of an earlier run, so output() after a restart shows the new process only.
    console_.clear();
    launch(process, dir.path());
    ASSERT_TRUE(process.waitForStarted(kStartMs));
    // The request is 2 + 13 = 15 bytes long, and the expected answer is the same bytes filled with
    // zeros up to kDatagramSize.
    QByteArray echo("\x04\x2a", 2);
    echo += "are you there";
    const QByteArray expected = echo + QByteArray(kDatagramSize - echo.size(), '\0');
    StationClient probe(kNode, 300);
    // The echo is sent again on each round, since a datagram that arrives before the controller
    // has bound its port is lost.
    ASSERT_TRUE(waitUntil([&] { return probe.exchange(echo).bytes == expected; }, kStartMs))
        << output().toStdString();
}

bool ControllerFixture::stopWith(int signal)
{
    // False means either that no signal was sent or that the process was still running after
    // kStopMs.
    return signalChild(process, signal) && process.waitForFinished(kStopMs);
}

bool ControllerFixture::signalProcess(int signal)
{
    return signalChild(process, signal);
}

bool ControllerFixture::waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock and the process state, so one that already holds
    // succeeds even after the child has ended. A slow condition can overrun limitMs, because the
    // time is checked only between calls.
    while (!done()) {
        if (timer.elapsed() > limitMs || process.state() == QProcess::NotRunning)
            return false;
        // Lets QProcess take in output and notice the child's exit while this thread waits.
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

QByteArray ControllerFixture::output()
{
    // Reading empties QProcess's buffer, so the text is gathered in console_ and each call returns
    // everything since start.
    console_ += process.readAllStandardOutput();
    return console_;
}

QByteArray ControllerFixture::file(const QString &path) const
{
    QFile f(dir.filePath(path));
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray ControllerFixture::nodeFile(const char *name) const
{
    return file(QStringLiteral("VamData/1#Node/") + name);
}

void ControllerFixture::layCountingProgram(unsigned alsoRun)
{
    using namespace station;
    // The bench's own engine serves only as memory to lay the tables out in; nothing is called
    // here.
    BlockBench bench;
    ControlProgram prog(bench.engine());
    bench.element(1, 13).params(5);
    // Input 1 is the constant 1 and input 2 follows element 1's output; element 3 then takes this
    // element's output. Elements 1 and 3 both carry point number 5, the point that counted()
    // reads.
    bench.element(2, 61).set(1, 1).link(2, bench.at(1));
    bench.element(3, 26).params(5).link(1, bench.at(2));
    std::vector<unsigned> elements = {1, 2, 3};
    if (alsoRun != 0) {
        // The extra element has no links, so its inputs stay at constant 0.
        bench.element(4, alsoRun);
        elements.push_back(4);
    }
    prog.program(1, elements).task(1, {1}).mainList({1});
    layProgramImages(bench, dir.path());
}

double ControllerFixture::counted()
{
    StationClient client(kNode);
    // Points count from 1 at 4 bytes each, so point 5 starts at byte 16. A reply of any other
    // length gives -1.
    const QByteArray b = client.readArea(station::RealVariables, (5 - 1) * 4, 4);
    return b.size() == 4 ? le::f32(reinterpret_cast<const unsigned char *>(b.constData())) : -1;
}

} // namespace testing_support
