// The engine's start-up and its cycle: which services run when, and what the cycle writes.
#include "controlprogram.h"
#include "enginerig.h"
#include "segments.h"
#include "stationclient.h"
#include "testnodes.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>

using namespace station;
using testing_support::StationClient;

namespace {

constexpr unsigned kRecorder = 900; // copies its frame into Spare28

class Cycle : public ::testing::Test {
protected:
    void make(unsigned offset, bool plugins = false)
    {
        rig = std::make_unique<EngineRig>(testnodes::kEngineCycle + offset, true, plugins);
    }
    void TearDown() override
    {
        const unsigned node = rig ? rig->node : 0;
        rig.reset();
        EXPECT_EQ(testing_support::existingSegments(node), 0);
    }
    void period(Kestrane::Service s, std::uint16_t ms) { le::putU16(rig->area(Attributes) + 63 + 2 * s, ms); }
    void disable(Kestrane::Service s, bool on) { rig->area(Attributes)[113 + s] = on ? 1 : 0; }
    // One pass of the services after a cycle of the given length; true when K ran, with its dt.
    bool pass(std::uint16_t lastCycleMs, unsigned *dt = nullptr)
    {
        Kestrane &e = rig->engine();
        e.lastCycleMs = lastCycleMs;
        e.CalcFunNo = 0;
        e.setAttribute();
        e.runServices();
        if (dt)
            *dt = le::u16(rig->area(Spare28) + offsetof(TIOWFO, dt));
        return e.CalcFunNo != 0;
    }
    std::uint16_t status(unsigned byte) { return le::u16(reinterpret_cast<const unsigned char *>(rig->shared(SystemStatus, byte, 2).constData())); }

    std::unique_ptr<EngineRig> rig;
};

} // namespace

TEST_F(Cycle, StartUpLoadsImagesRetainedRegionsAndPlugins)
{
    make(20);
    QByteArray real(2000, '\0');
    real[0] = 1;
    rig->writeFile(QStringLiteral("Vam20"), real);
    rig->writeFile(QStringLiteral("Vam22"), QByteArray(8000, '\x11'));
    rig->writeFile(QStringLiteral("AutoVam22"), QByteArray(800, '\x22'));
    rig->writeFile(QStringLiteral("Vam42"), QByteArray(10, '\x07'));       // short: the rest stays zero
    rig->writeFile(QStringLiteral("Vam24"), QByteArray(5, '\x09'));        // long: one byte taken
    rig->writeFile(QStringLiteral("Vam17"), QByteArray(8000, '\x33'));     // not a saved area: never loaded
    QByteArray elements(720000, '\0');
    std::memset(elements.data() + 72 * 4, 0x44, 72);                      // record 5, all fields set
    rig->writeFile(QStringLiteral("Vam39"), elements);
    // Only plug-in 41 in the program's VamFunc.
    QDir(rig->programDir()).mkdir(QStringLiteral("VamFunc"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TEST_PROGRAM_DIR "/VamFunc/libVam900.so"),
                            rig->programDir() + QStringLiteral("/VamFunc/libVam41.so")));
    Kestrane &e = rig->start();

    EXPECT_EQ(rig->area(RealMemory)[0], 1);
    EXPECT_EQ(rig->area(RealVariables)[7199], 0x11);
    EXPECT_EQ(rig->area(RealVariables)[7200], 0x22);
    EXPECT_EQ(rig->area(RealVariables)[7999], 0x22);
    EXPECT_EQ(rig->area(Attributes)[9], 7);
    EXPECT_EQ(rig->area(Attributes)[10], 0);
    EXPECT_EQ(rig->area(Spare24)[0], 9);
    EXPECT_EQ(rig->area(RealExport)[0], 0);
    const unsigned char *record5 = rig->area(ElementTable) + 72 * 4;
    for (unsigned b = 0; b < 72; ++b) {
        const bool runtime = (b >= 40 && b < 48) || b >= 64;
        EXPECT_EQ(record5[b], runtime ? 0 : 0x44) << b;
    }
    for (unsigned n = 1; n <= 1024; ++n)
        EXPECT_EQ(e.functionSlots[n - 1].entry != nullptr, n == 41) << n;
    // What was loaded is published as the engine is built, not only at Q's first run.
    EXPECT_EQ(rig->shared(RealMemory, 0, 1).at(0), 1);
}

TEST_F(Cycle, ServicesRunWhenTheirAccumulatedTimeReachesThePeriod)
{
    make(21, true);
    ControlProgram(rig->start()).mainList({1}).task(1, {1}).program(1, {1});
    le::putU16(rig->area(ElementTable) + rec::funcNo, kRecorder);
    period(Kestrane::K, 300);
    for (auto s : {Kestrane::B, Kestrane::C, Kestrane::H, Kestrane::J, Kestrane::L, Kestrane::Q})
        period(s, 0);

    std::vector<int> ran;
    unsigned dt = 0;
    for (int cycle = 1; cycle <= 10; ++cycle)
        if (pass(cycle == 1 ? 0 : 105, &dt))
            ran.push_back(cycle);
    EXPECT_EQ(ran, (std::vector<int>{4, 7, 10}));
    EXPECT_EQ(dt, 315u);

    // Disabled: K neither runs nor accumulates; enabled again it runs once its time has come.
    disable(Kestrane::K, true);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(pass(105));
    EXPECT_EQ(rig->engine().serviceAccum[Kestrane::K], 0);
    disable(Kestrane::K, false);
    EXPECT_FALSE(pass(105));
    EXPECT_FALSE(pass(105));
    EXPECT_TRUE(pass(105));
}

TEST_F(Cycle, PauseLeavesOutTasksAndOutputsUntilResumed)
{
    make(22, true);
    ControlProgram(rig->start()).mainList({1}).task(1, {1}).program(1, {1});
    le::putU16(rig->area(ElementTable) + rec::funcNo, kRecorder);
    rig->area(DoForceFlag)[0] = 1;
    rig->area(DoForceValue)[0] = 1;
    le::putU16(rig->area(CommandMailbox), CmdPause);
    EXPECT_FALSE(pass(0));
    EXPECT_EQ(rig->engine().pauseFlag, 1);
    EXPECT_EQ(rig->shared(DoImage, 0, 1).at(0), 0); // L did not force it; Q published the image

    // A write request replaces the command word: J resumes, K and L run in the same pass.
    rig->queue(0, StationClient::writeRequest({{CommandMailbox, 0, QByteArray("\x06\x00", 2)}}));
    EXPECT_TRUE(pass(0));
    EXPECT_EQ(rig->engine().pauseFlag, 0);
    EXPECT_EQ(rig->shared(DoImage, 0, 1).at(0), 1);
    EXPECT_EQ(rig->shared(CommandMailbox, 0, 2), QByteArray("\x00\x00", 2));
}

TEST_F(Cycle, CyclesWriteStatusFirstScanAndTheStartedMark)
{
    make(23);
    rig->writeFile(QStringLiteral("Vam32"), QByteArray(1, '\1'));
    Kestrane &e = rig->start();
    // What was loaded is published as the engine is built, before a request can be answered, and
    // without the mark: Q has not run.
    EXPECT_EQ(rig->shared(Spare32, 0, 1).at(0), 1);
    period(Kestrane::Q, 150);
    e.startLoop();
    EXPECT_EQ(rig->shared(SaveControl, 163, 2), QByteArray(2, '\0'));
    rig->area(Spare32)[0] = 2; // becomes visible with Q's first run

    bool qRan = false;
    for (int cycle = 1; cycle <= 6 && !qRan; ++cycle) {
        e.runCycle();
        qRan = rig->shared(Spare32, 0, 1).at(0) == 2;
        EXPECT_EQ(rig->shared(SaveControl, 163, 2), qRan ? QByteArray("\x01\x00", 2) : QByteArray(2, '\0')) << cycle;
        if (cycle == 1) {
            EXPECT_FALSE(qRan);
            EXPECT_EQ(rig->shared(SystemFlags, 9, 1).at(0), 1);
            EXPECT_EQ(status(32), 2);
        }
        if (cycle == 2) {
            EXPECT_EQ(rig->shared(SystemFlags, 9, 1).at(0), 0);
        }
    }
    EXPECT_TRUE(qRan);
    EXPECT_EQ(status(14), 1);
    EXPECT_EQ(status(16), 3);
    EXPECT_EQ(status(18), 4);
    EXPECT_GE(status(30), Kestrane::kPauseMs);
    EXPECT_GE(status(0), 2026);
    EXPECT_GE(status(12), 1);
    EXPECT_LE(status(12), 7);

    e.cycleCounter = 65534;
    e.runCycle();
    EXPECT_EQ(status(32), 1);
}

TEST_F(Cycle, StopAllRunsNoServiceButKeepsWritingStatus)
{
    make(24);
    Kestrane &e = rig->start();
    rig->area(Attributes)[43] = 1;
    rig->queue(0, StationClient::writeRequest({{BoolMemory, 0, QByteArray("\x01", 1)}}));
    e.startLoop();
    e.runCycle();
    EXPECT_EQ(rig->shared(MessageQueue, 0, 1).at(0), 2); // still queued
    EXPECT_EQ(rig->area(BoolMemory)[0], 0);
    EXPECT_EQ(status(32), 2);
    EXPECT_EQ(rig->shared(SaveControl, 163, 2), QByteArray(2, '\0'));
}

TEST_F(Cycle, KernelReturnsOnceRunningIsCleared)
{
    make(25);
    Kestrane &e = rig->start();
    QThread thread;
    e.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&e, "Kernel", Qt::QueuedConnection);
    QThread::msleep(250);
    e.running = 0;
    thread.quit();
    EXPECT_TRUE(thread.wait(10000));
    EXPECT_GE(status(32), 2); // it cycled
    e.moveToThread(QThread::currentThread());
}
