#include "controllerfixture.h"

#include "childprogram.h"
#include "segments.h"
#include "stationclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <sys/types.h>

namespace testing_support {

void ControllerFixture::SetUp()
{
    existingSegments(kNode); // removes what a killed controller left (see TearDown)
    ASSERT_EQ(existingSegments(kNode), 0) << "node 1 is in use by another controller";
    ASSERT_TRUE(dir.isValid());
    copyProgramDirectory();
}

void ControllerFixture::TearDown()
{
    if (process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        if (!process.waitForFinished(kStopMs)) {
            process.kill();
            process.waitForFinished(kStopMs);
        }
    }
    // Segments that a killed controller left have no user: attaching and detaching each one as its
    // last user removes it.
    existingSegments(kNode);
    EXPECT_EQ(existingSegments(kNode), 0);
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
    ::kill(static_cast<pid_t>(process.processId()), signal);
    return process.waitForFinished(kStopMs);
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
