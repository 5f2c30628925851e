// Queued write requests: taken from shared memory, applied to the private copies, saved by Q.
#include "enginerig.h"
#include "logcapture.h"
#include "segments.h"
#include "stationclient.h"
#include "testnodes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace station;
using testing_support::AreaWrite;
using testing_support::StationClient;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

class WriteQueue : public ::testing::Test {
protected:
    void make(unsigned offset)
    {
        rig = std::make_unique<EngineRig>(testnodes::kEngineCycle + offset);
        rig->start();
    }
    void TearDown() override
    {
        const unsigned node = rig ? rig->node : 0;
        rig.reset();
        EXPECT_EQ(testing_support::existingSegments(node), 0);
    }
    std::unique_ptr<EngineRig> rig;
};

} // namespace

TEST_F(WriteQueue, ItemsApplyUpToTheFirstBadOneAndMarkSavedAreas)
{
    make(0);
    LogCapture log;
    rig->queue(0, StationClient::writeRequest({{RealMemory, 1996, bytes({1, 2, 3, 4})}, // ends at the area's end
                                               {CommandMailbox, 100, bytes({9})},        // not a saved area
                                               {BoolVariables, 5, QByteArray()},         // zero length still marks
                                               {RealMemory, 1999, bytes({7, 7})},        // one byte past the end
                                               {BoolMemory, 0, bytes({5})}}));           // after the bad one
    rig->queue(1, StationClient::writeRequest({{MessageQueue, 0, bytes({2})}, {BoolMemory, 1, bytes({6})}}));
    rig->services();

    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(rig->area(RealMemory)) + 1996, 4), bytes({1, 2, 3, 4}));
    EXPECT_EQ(rig->area(CommandMailbox)[100], 9);
    EXPECT_EQ(rig->area(BoolMemory)[0], 0);
    EXPECT_EQ(rig->area(BoolMemory)[1], 0); // MessageQueue is refused like an item outside its area
    EXPECT_EQ(log.texts(), QStringList({QStringLiteral("地址异常 NumCode= 20 AddrHL =  1999 DLenHL 2"),
                                        QStringLiteral("地址异常 NumCode= 40 AddrHL =  0 DLenHL 1")}));
    // Q ran in the same pass: saved areas became save requests, published areas reached shared memory.
    EXPECT_EQ(rig->saveRequest(RealMemory), 1);
    EXPECT_EQ(rig->saveRequest(BoolVariables), 1);
    EXPECT_EQ(rig->saveRequest(CommandMailbox), 0);
    EXPECT_EQ(rig->shared(RealMemory, 1996, 4), bytes({1, 2, 3, 4}));
    EXPECT_EQ(rig->shared(MessageQueue, 0, 1), bytes({0})); // taken and cleared
}

TEST_F(WriteQueue, ItemCountLimitAndEndOfList)
{
    make(1);
    LogCapture log;
    std::vector<AreaWrite> items209(209, AreaWrite{BoolMemory, 0, QByteArray()});
    items209.back() = {BoolMemory, 3, QByteArray()};
    QByteArray fits = StationClient::writeRequest(items209);
    // 209 zero-length items fit; give the first one a byte of data instead.
    fits = StationClient::writeRequest({{BoolMemory, 0, bytes({1})}});
    fits[2] = static_cast<char>(209); // count 209, the rest of the list is zero headers: NumCode 0 ends it
    rig->queue(0, fits);
    QByteArray tooMany = StationClient::writeRequest({{BoolMemory, 1, bytes({1})}});
    tooMany[2] = static_cast<char>(210);
    rig->queue(1, tooMany);
    rig->services();
    EXPECT_EQ(rig->area(BoolMemory)[0], 1);
    EXPECT_EQ(rig->area(BoolMemory)[1], 0);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("信息长度错误")});
}

TEST_F(WriteQueue, ClearAllEndsTheTakeButKeepsEarlierMarks)
{
    make(2);
    rig->queue(0, StationClient::writeRequest({{RealVariables, 0, bytes({1})}}));
    QByteArray clearAll(4, '\0');
    clearAll[0] = 5;
    rig->queue(1, clearAll);
    rig->queue(2, StationClient::writeRequest({{IntVariables, 0, bytes({1})}}));
    rig->services();
    EXPECT_EQ(rig->area(RealVariables)[0], 0);
    EXPECT_EQ(rig->area(IntVariables)[0], 0);
    EXPECT_EQ(rig->saveRequest(RealVariables), 1);
    EXPECT_EQ(rig->saveRequest(IntVariables), 0);
}

TEST_F(WriteQueue, RequestsApplyInArrivalOrderAfterTheRingWraps)
{
    make(3);
    // A first take that ends at slot 997 ...
    for (unsigned s = 0; s < 998; ++s)
        rig->queue(s, StationClient::writeRequest({{ByteMemory, 0, bytes({int(s % 200)})}}));
    rig->services();
    // ... then three requests stored at 998, 999 and, after the wrap, 0: the last one wins.
    rig->queue(998, StationClient::writeRequest({{ByteMemory, 7, bytes({1})}}));
    rig->queue(999, StationClient::writeRequest({{ByteMemory, 7, bytes({2})}}));
    rig->queue(0, StationClient::writeRequest({{ByteMemory, 7, bytes({3})}}));
    rig->services();
    EXPECT_EQ(rig->area(ByteMemory)[7], 3);
}

TEST_F(WriteQueue, AMarkWaitsForTheNextRunOfQ)
{
    make(4);
    rig->area(Attributes)[113 + Kestrane::Q] = 1; // Q disabled
    rig->queue(0, StationClient::writeRequest({{Spare32, 10, bytes({4})}}));
    rig->services();
    EXPECT_EQ(rig->saveRequest(Spare32), 0);
    rig->services(); // a cycle without writes
    rig->area(Attributes)[113 + Kestrane::Q] = 0;
    rig->services();
    EXPECT_EQ(rig->saveRequest(Spare32), 1);
}

// After the last cycle the engine takes the queue once more, so a write acknowledged just before a
// stop is published and requested for the final save, and a download command among them is carried
// out (the mailbox is not saved); with the stop byte set nothing is applied.
// A write B applied in a cycle without Q, and the queue left at the last cycle: the last take
// applies the queue unless the stop byte is set, and publishes either way, its save requests and
// the engine-started mark with it, so the final pass saves the retained regions too.
TEST_F(WriteQueue, TheLastTakeAfterTheLastCycleAppliesUnlessStoppedAndPublishes)
{
    // Mailbox command 12 with one word entry: RealMemory (number code 21), address 100, 0xBEEF.
    QByteArray wordWrite = bytes({12, 0, 1, 0});
    wordWrite += QByteArray(16, '\0') + bytes({21, 0, 100, 0, 0xEF, 0xBE});
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stop byte set" : "running");
        make(stopped ? 6 : 5);
        rig->area(Attributes)[43] = stopped ? 1 : 0;
        std::memcpy(rig->area(RealMemory), "\5\6\7\10", 4);
        rig->engine().changedArea[RealMemory] = 1;
        rig->queue(0, StationClient::writeRequest({{RealMemory, 8, bytes({1, 2, 3, 4})}}));
        rig->queue(1, StationClient::writeRequest({{CommandMailbox, 0, wordWrite}}));
        rig->engine().takeLastWrites();
        EXPECT_EQ(rig->shared(RealMemory, 0, 4), bytes({5, 6, 7, 8}));
        EXPECT_EQ(rig->shared(RealMemory, 8, 4), stopped ? bytes({0, 0, 0, 0}) : bytes({1, 2, 3, 4}));
        EXPECT_EQ(rig->shared(RealMemory, 100, 2), stopped ? bytes({0, 0}) : bytes({0xEF, 0xBE}));
        EXPECT_EQ(rig->shared(CommandMailbox, 0, 2), stopped ? bytes({0, 0}) : bytes({CmdDone, 0}));
        EXPECT_EQ(rig->saveRequest(RealMemory), 1);
        EXPECT_EQ(rig->shared(SaveControl, 163, 2), bytes({1, 0}));
        EXPECT_EQ(rig->shared(MessageQueue, 0, 1), bytes({stopped ? WriteRequest : 0})); // still queued while stopped
        if (!stopped)
            TearDown();
    }
}
