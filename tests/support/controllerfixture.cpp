#include "controllerfixture.h"

#include "childprogram.h"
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
#include <sys/types.h>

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

void ControllerFixture::SetUp()
{
    hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
    savedTmp_ = qgetenv("TMPDIR");
    ASSERT_TRUE(tmp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    {
        // Segments of another station are out of sight under this TMPDIR; its port is not. Without
        // address sharing the bind fails while any other socket holds the port.
        QUdpSocket port;
        const auto portNo = static_cast<quint16>(65000 + kNode);
        ASSERT_TRUE(port.bind(QHostAddress::Any, portNo, QUdpSocket::DontShareAddress))
            << "node 1 is in use by another controller";
    }
    ASSERT_TRUE(dir.isValid());
    copyProgramDirectory();
}

void ControllerFixture::TearDown()
{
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

void ControllerFixture::copyProgramDirectory()
{
    const QDir from(QStringLiteral(STATION_DIR));
    QDir to(dir.path());
    for (const QString &sub : {QStringLiteral("VamFunc"), QStringLiteral("VamData"), QStringLiteral("cwd")}) {
        ASSERT_TRUE(to.mkdir(sub));
    }
    for (const QFileInfo &f : from.entryInfoList(QDir::Files)) {
        if (f.fileName().startsWith(QStringLiteral("quillon_log")))
            continue;
        ASSERT_TRUE(QFile::copy(f.filePath(), to.filePath(f.fileName()))) << qPrintable(f.fileName());
    }
    const QDir plugins(from.filePath(QStringLiteral("VamFunc")));
    for (const QFileInfo &f : plugins.entryInfoList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(f.filePath(), to.filePath(QStringLiteral("VamFunc/") + f.fileName())));
    }
    ASSERT_TRUE(QFile::exists(to.filePath(QStringLiteral("controller"))));
}

void ControllerFixture::start()
{
    console_.clear();
    setProgram(process, dir.filePath(QStringLiteral("controller")));
    process.setWorkingDirectory(dir.filePath(QStringLiteral("cwd")));
    // A test may have set an environment of its own; the private TMPDIR goes into it as well.
    QProcessEnvironment env = process.processEnvironment();
    if (env.isEmpty())
        env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp_.path());
    process.setProcessEnvironment(env);
    process.start();
    ASSERT_TRUE(process.waitForStarted(kStartMs));
    QByteArray echo("\x04\x2a", 2);
    echo += "are you there";
    const QByteArray expected = echo + QByteArray(kDatagramSize - echo.size(), '\0');
    StationClient probe(kNode, 300);
    ASSERT_TRUE(waitUntil([&] { return probe.exchange(echo).bytes == expected; }, kStartMs))
        << output().toStdString();
}

bool ControllerFixture::stopWith(int signal)
{
    return signalChild(process, signal) && process.waitForFinished(kStopMs);
}

bool ControllerFixture::waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs || process.state() == QProcess::NotRunning)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return true;
}

QByteArray ControllerFixture::output()
{
    console_ += process.readAllStandardOutput();
    return console_;
}

QByteArray ControllerFixture::file(const QString &path) const
{
    QFile f(dir.filePath(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray ControllerFixture::nodeFile(const char *name) const
{
    return file(QStringLiteral("VamData/1#Node/") + name);
}

} // namespace testing_support
