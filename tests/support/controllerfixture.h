// The real controller as a test fixture: started from a copy of the build's program directory (its
// data and logs left out; the process runs in another folder), serving node 1 over UDP, stopped by
// a signal. Test programs using it are named controller*_test and so hold the CTest resource lock
// "node1". The controller and the test share a private TMPDIR, where the framework keeps the
// segments' key files: a station of another test run cannot remove them.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

class BlockBench;

namespace testing_support {

// A child that its launcher leaves with some signals ignored or blocked across exec, as nohup, a
// shell's '&' or a board's start script may, or with its standard descriptors closed, as an old
// init script may.
class LaunchedProcess : public QProcess {
public:
    std::vector<int> ignored;
    std::vector<int> blocked;
    std::vector<int> pending; // raised, blocked, just before exec
    bool standardClosed = false; // 0, 1 and 2
    bool noCore = false;         // for a child that is meant to crash

protected:
    void setupChildProcess() override;
};

// Copies the build's program directory (its data and logs left out) into path, made if missing,
// with an empty cwd/ for the process to run in.
void copyProgramDirectory(const QString &path);
// Writes the program tables of bench's engine (main task list, tasks, programs, elements) as the
// area images that node 1 of the program directory at path loads at its start.
void layProgramImages(BlockBench &bench, const QString &path);

class ControllerFixture : public ::testing::Test {
protected:
    static constexpr unsigned kNode = 1;
    static constexpr int kStartMs = 60000;
    static constexpr int kStopMs = 20000;

    void SetUp() override;
    // Stops a controller that is still running (SIGTERM, then a kill) and clears what a killed one left.
    void TearDown() override;

    // Starts the controller and waits until node 1 answers an echo.
    void start();
    // Sends the signal and waits for the process to end; false when it was not running.
    bool stopWith(int signal);
    // Sends the signal and returns at once; false when the process was not running.
    bool signalProcess(int signal);
    // Starts the controller of the program directory at programDir (a copy made like the fixture's
    // own) in p, with the private TMPDIR, and returns without waiting.
    void launch(QProcess &p, const QString &programDir);
    // The private TMPDIR that the controllers share with the test.
    QString tempFolder() const { return tmp_.path(); }
    // Runs the test thread's events until done() or the limit; gives up when the controller died.
    bool waitUntil(const std::function<bool()> &done, int limitMs = 10000);
    // Everything the controller wrote to standard output so far.
    QByteArray output();
    QByteArray file(const QString &path) const;
    QByteArray nodeFile(const char *name) const;

    // Program 1 in task 1, the only task: RealVariables point 5 = point 5 + 1 in every run, through
    // the plug-ins 13, 61 and 26, laid into the area images the controller loads at its start. With
    // alsoRun, an element of that function runs after them.
    void layCountingProgram(unsigned alsoRun = 0);
    // RealVariables point 5 as the running station shows it; -1 without an answer.
    double counted();

    QTemporaryDir dir;
    LaunchedProcess process;

private:
    QByteArray console_;
    QTemporaryDir tmp_;
    QByteArray savedTmp_;
    bool hadTmp_ = false;
};

} // namespace testing_support
