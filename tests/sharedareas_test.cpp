/*
 * Tests how station processes share a node's memory areas, within one process and against a
 * separate peer program. A Pelmora view starts with empty descriptors; the init calls give them
 * keys and sizes, creating or opening attaches them, and reads and writes then go through an
 * attached descriptor. Return codes and log messages are checked together, because several
 * failures differ only in how many messages they log. Tests that make segments use a node number
 * of their own, so that leftovers of one cannot disturb another, and the fixture counts what
 * remains on that node.
 */
#include "childprogram.h"
#include "logcapture.h"
#include "pelmora.h"
#include "segments.h"
#include "testnodes.h"

#include <QProcess>
#include <QSharedMemory>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>

using namespace station;
using testing_support::dataKey;
using testing_support::existingSegments;

namespace {

// The test body sets node before it makes a view. TearDown runs after the body's local views are
// destroyed, so a zero count also shows that their destruction let go of the segments.
class SharedAreas : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(existingSegments(node), 0) << "node " << node << " left segments behind"; }
    unsigned node = 0;
};

// Blocks until the peer ends or ten seconds pass, then returns what it printed without the line
// end. Pass exitCode where the peer prints nothing worth checking.
QString runPeer(const QStringList &args, int *exitCode = nullptr)
{
    QProcess peer;
    testing_support::startProgram(peer, QStringLiteral(TEST_BIN_DIR "/shm_peer"), args);
    peer.waitForFinished(10000);
    if (exitCode)
        *exitCode = peer.exitCode();
    return QString::fromLatin1(peer.readAllStandardOutput()).trimmed();
}

// Tells an untouched or reset descriptor from one that is prepared but not attached: the latter
// has no pData either, but does have a handle, a key and a size.
bool isEmpty(const TShMPointer &d)
{
    return !d.pShareMemory && d.key[0] == '\0' && d.size == 0 && !d.pData;
}

} // namespace

TEST(AreaTable, ViewHoldsTableAndKeysWithoutTouchingSharedMemory)
{
    Pelmora view(12);
    EXPECT_EQ(view.areaCount, 47u);
    EXPECT_EQ(view.saveCount, 32u);
    EXPECT_EQ(view.phyCount, 4u);
    // Index 47 is one past areaCount; it is included to show that the extra entry starts empty
    // too.
    for (unsigned a = 0; a < 48; ++a)
        EXPECT_TRUE(isEmpty(view.dataAreas[a])) << a;
    for (const TShMPointer &d : view.phyAreas)
        EXPECT_TRUE(isEmpty(d));

    // The order and the repeated 20 are part of the expected table, since memcmp compares it byte
    // for byte.
    const unsigned saved[32] = {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 20, 18, 19, 20, 21,
                                22, 23, 24, 25, 26, 27, 28, 32, 35, 36, 37, 38, 39, 41, 42, 44};
    EXPECT_EQ(0, std::memcmp(view.saveIndex, saved, sizeof saved));
    EXPECT_EQ(view.areaSize[StringTable], 8388608u);
    EXPECT_EQ(view.areaSize[ElementTable], 720000u);
    EXPECT_EQ(view.areaSize[ChannelReplies], 23552u);
    for (unsigned spare : {24u, 29u, 30u, 33u, 34u, 35u, 41u, 44u})
        EXPECT_EQ(view.areaSize[spare], 1u) << spare;

    // Preparation fills in keys and sizes only; pData stays null until the area is created or
    // opened.
    view.InitStructTVAMSharedMemory();
    view.InitStructPHYSharedMemory();
    EXPECT_STREQ(view.dataAreas[39].key, "SMNode12Vam39");
    EXPECT_STREQ(view.dataAreas[0].key, "SMNode12Vam0");
    EXPECT_STREQ(view.phyAreas[2].key, "SMNode12Phsc2");
    EXPECT_EQ(view.phyAreas[2].size, 320u);
    EXPECT_EQ(view.phyAreas[1].size, 160u);
    EXPECT_EQ(view.dataAreas[28].size, 16777216u);
    EXPECT_EQ(view.dataAreas[28].pData, nullptr);
    EXPECT_TRUE(isEmpty(view.dataAreas[47]));

    // Node 1 and node 12 never share a key.
    Pelmora other(1);
    other.InitStructTVAMSharedMemory();
    EXPECT_STREQ(other.dataAreas[39].key, "SMNode1Vam39");
}

TEST_F(SharedAreas, CreatorAndPeerProcessReachSameBytesAndLock)
{
    node = testnodes::kSharedAreas + 0;
    {
        Pelmora creator(node);
        ASSERT_EQ(creator.CreatAllSharedMemory(), 0);
        for (unsigned a = 0; a < 47; ++a)
            ASSERT_NE(creator.dataAreas[a].pData, nullptr) << a;
        for (unsigned k = 0; k < 4; ++k)
            ASSERT_NE(creator.phyAreas[k].pData, nullptr) << k;

        const unsigned char hello[] = {0xde, 0xad, 0xbe, 0xef};
        // 719996 + 4 = 720000, so this writes the last four bytes of the area and the peer must
        // see its full length.
        ASSERT_EQ(creator.WriteShM(creator.dataAreas[ElementTable], 719996, 4, hello), 0);
        const QString n = QString::number(node);
        EXPECT_EQ(runPeer({n, "read", "39", "719996", "4"}), "deadbeef");

        int code = -1;
        // The opposite direction: the peer writes and the creator reads. The code starts at -1 so
        // that a result never filled in cannot pass for success.
        runPeer({n, "write", "27", "256", "0102"}, &code);
        ASSERT_EQ(code, 0);
        unsigned char got[2] = {};
        ASSERT_EQ(creator.ReadShM(creator.dataAreas[StringTable], 256, 2, got), 0);
        EXPECT_EQ(got[0], 1);
        EXPECT_EQ(got[1], 2);

        // The peer holds area 13's lock and writes before it lets go; a locked read waits for it.
        QProcess holder;
        testing_support::startProgram(holder, QStringLiteral(TEST_BIN_DIR "/shm_peer"),
                                      {n, "hold", "13", "0", "a1b2c3d4", "300"});
        // Without waiting for "locked", the read below could run before the peer has the lock and
        // see the old bytes.
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        ASSERT_EQ(QString::fromLatin1(holder.readLine()).trimmed(), "locked");
        unsigned char status[4] = {};
        ASSERT_EQ(creator.ReadShM(creator.dataAreas[SystemStatus], 0, 4, status), 0);
        EXPECT_EQ(status[0], 0xa1);
        EXPECT_EQ(status[3], 0xd4);
        // The exit code is valid only once the peer has ended, and by then its attachments are
        // gone too, before TearDown counts segments.
        holder.waitForFinished(10000);
        EXPECT_EQ(holder.exitCode(), 0);
    }
}

TEST_F(SharedAreas, CreationOverExistingSegmentsIsRefusedAndKeepsContents)
{
    node = testnodes::kSharedAreas + 1;
    Pelmora first(node);
    ASSERT_EQ(first.CreatAllSharedMemory(), 0);
    const unsigned char mark[] = {7, 7, 7};
    ASSERT_EQ(first.WriteShM(first.dataAreas[RealMemory], 100, 3, mark), 0);

    LogCapture log;
    Pelmora second(node);
    EXPECT_EQ(second.CreatAllSharedMemory(), -2);
    // One message for each of the 47 data areas: creation carries on after a failure instead of
    // stopping at the first.
    EXPECT_EQ(log.count("CreateSharedMemorys err:"), 47);
    EXPECT_TRUE(log.texts().front().startsWith(QStringLiteral("SMNode%1Vam0 CreateSharedMemorys err: ").arg(node)))
        << log.texts().front().toStdString();
    EXPECT_TRUE(log.texts().front().endsWith('"'));
    for (unsigned a = 0; a < 47; ++a)
        EXPECT_EQ(second.dataAreas[a].pData, nullptr) << a;
    // The mirrors are not even prepared once the data areas have failed.
    for (const TShMPointer &d : second.phyAreas)
        EXPECT_TRUE(isEmpty(d));

    // A third view reads the mark through its own attachment, which shows that the refused
    // creation neither replaced nor cleared the segment.
    Pelmora reader(node);
    reader.InitStructTVAMSharedMemory();
    ASSERT_EQ(reader.OpenSharedMemory(reader.dataAreas, reader.areaCount), 0);
    unsigned char got[3] = {};
    ASSERT_EQ(reader.ReadShM(reader.dataAreas[RealMemory], 100, 3, got), 0);
    EXPECT_EQ(0, std::memcmp(got, mark, 3));
}

TEST_F(SharedAreas, AttachingBeforeCreationFailsAfterOneMessage)
{
    node = testnodes::kSharedAreas + 2;
    LogCapture log;
    Pelmora view(node);
    view.InitStructTVAMSharedMemory();
    // Unlike creation, opening stops at the first area that fails, hence a single message for 47
    // areas.
    EXPECT_EQ(view.OpenSharedMemory(view.dataAreas, view.areaCount), -2);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].type, QtInfoMsg);
    EXPECT_TRUE(log.messages()[0].text.startsWith("OpenSharedMemory err: \""));
    for (unsigned a = 0; a < 47; ++a)
        EXPECT_EQ(view.dataAreas[a].pData, nullptr);
    unsigned char byte = 0;
    // 1 means that the descriptor is not attached; a range outside the segment gives 2.
    EXPECT_EQ(view.ReadShM(view.dataAreas[0], 0, 1, &byte), 1);
}

TEST_F(SharedAreas, AnAreaThatCannotBeCreatedLeavesTheRestAndStopsAttachers)
{
    node = testnodes::kSharedAreas + 3;
    // Occupies the key of area 28 with a segment far smaller than the 16777216 bytes in the table.
    // It has to outlive both views below.
    QSharedMemory squatter(dataKey(node, Spare28));
    ASSERT_TRUE(squatter.create(16));

    LogCapture log;
    Pelmora creator(node);
    EXPECT_EQ(creator.CreatAllSharedMemory(), -2);
    EXPECT_EQ(log.count("CreateSharedMemorys err:"), 1);
    EXPECT_EQ(creator.dataAreas[Spare28].pData, nullptr);
    // The areas after the failed one are still created.
    for (unsigned a = 29; a < 47; ++a)
        EXPECT_NE(creator.dataAreas[a].pData, nullptr) << a;
    for (const TShMPointer &d : creator.phyAreas)
        EXPECT_TRUE(isEmpty(d));

    // The 16-byte segment is smaller than the table's area 28: refused like a failed attach.
    Pelmora view(node);
    view.InitStructTVAMSharedMemory();
    EXPECT_EQ(view.OpenSharedMemory(view.dataAreas, view.areaCount), -2);
    for (unsigned a = 0; a < 28; ++a)
        EXPECT_NE(view.dataAreas[a].pData, nullptr) << a;
    // Areas 29 to 46 exist, but opening stopped at 28 and never reached them.
    for (unsigned a = 28; a < 47; ++a)
        EXPECT_EQ(view.dataAreas[a].pData, nullptr) << a;
    // The refused descriptor keeps its handle, yet is detached again from the segment that was too
    // small.
    EXPECT_TRUE(view.dataAreas[Spare28].pShareMemory && !view.dataAreas[Spare28].pShareMemory->isAttached());
}

TEST_F(SharedAreas, ReadAndWriteStayInsideTheSegment)
{
    node = testnodes::kSharedAreas + 4;
    Pelmora view(node);
    ASSERT_EQ(view.CreatAllSharedMemory(), 0);
    TShMPointer &attrs = view.dataAreas[Attributes]; // 400 bytes
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    struct Case {
        int offset;
        int length;
        int expected;
    };
    // 392 + 8 = 400 just fits, while 393 + 8 = 401 is one byte too far. An empty range may start
    // at the end (400) but not beyond it (401). The INT_MAX rows would wrap to a negative sum if
    // offset and length were added as int, so they guard the form of the range check.
    const Case cases[] = {
        {392, 8, 0}, {393, 8, 2}, {400, 0, 0}, {401, 0, 2}, {-1, 1, 2},
        {0, -1, 2}, {INT_MAX, 1, 2}, {1, INT_MAX, 2}, {INT_MAX, INT_MAX, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(view.WriteShM(attrs, c.offset, c.length, buffer), c.expected) << c.offset << "+" << c.length;
        EXPECT_EQ(view.ReadShM(attrs, c.offset, c.length, buffer), c.expected) << c.offset << "+" << c.length;
    }
    unsigned char tail[8] = {};
    // The refused calls in between must not have changed the last eight bytes, written by the
    // first case.
    ASSERT_EQ(view.ReadShM(attrs, 392, 8, tail), 0);
    EXPECT_EQ(0, std::memcmp(tail, buffer, 8));

    // One-byte spares are one byte.
    EXPECT_EQ(view.WriteShM(view.dataAreas[Spare41], 0, 1, buffer), 0);
    // The system hands out memory in whole pages, so a second byte would not fault by itself; the
    // refusal has to come from a check against the size.
    EXPECT_EQ(view.WriteShM(view.dataAreas[Spare41], 0, 2, buffer), 2);

    LogCapture log;
    TShMPointer detached{};
    EXPECT_EQ(view.WriteShM(detached, 0, 1, buffer), 1);
    EXPECT_EQ(log.texts(), QStringList{"ShMPt.pShareMemory == nullptr"});
}

TEST_F(SharedAreas, ZeroCountsAndMissingHandles)
{
    node = testnodes::kSharedAreas + 5;
    LogCapture log;
    Pelmora view(node);
    // Nothing is prepared yet, so touching even one descriptor would log a message; a count of
    // zero must return before that.
    EXPECT_EQ(view.CreateSharedMemory(view.dataAreas, 0), 0);
    EXPECT_EQ(view.OpenSharedMemory(view.dataAreas, 0), 0);
    EXPECT_EQ(view.DestroySharedMemory(view.dataAreas, 0), 0);
    EXPECT_TRUE(log.messages().empty());

    // Creation reports both missing handles, while opening, below, returns at the first of four.
    EXPECT_EQ(view.CreateSharedMemory(view.phyAreas, 2), -1);
    EXPECT_EQ(log.count("_ShMPt->pShareMemory == nullptr "), 2);
    log.clear();
    EXPECT_EQ(view.OpenSharedMemory(view.phyAreas, 4), -1);
    EXPECT_EQ(log.texts(), QStringList{"_ShMPt->pShareMemory == nullptr"});
    log.clear();

    // Mirrors never prepared: one debug message; the data areas still go with the view.
    ASSERT_EQ(view.CreatAllSharedMemory(), 0);
    // This view prepares and opens the data areas only, so its mirror descriptors have no handle.
    // The other view keeps the segments alive while this one detaches.
    Pelmora dataOnly(node);
    dataOnly.InitStructTVAMSharedMemory();
    ASSERT_EQ(dataOnly.OpenSharedMemory(dataOnly.dataAreas, dataOnly.areaCount), 0);
    log.clear();
    EXPECT_EQ(dataOnly.DestroySharedMemory(dataOnly.phyAreas, 4), 1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].type, QtDebugMsg);
    EXPECT_EQ(log.messages()[0].text, "_ShMPt.pShareMemory == nullptr");
    // The failed call on the mirrors does not hinder detaching the data areas, which also resets
    // their descriptors.
    EXPECT_EQ(dataOnly.DestroySharedMemory(dataOnly.dataAreas, 47), 0);
    EXPECT_TRUE(isEmpty(dataOnly.dataAreas[10]));
    // Detaching again: every descriptor is empty now.
    EXPECT_EQ(dataOnly.DestroySharedMemory(dataOnly.dataAreas, 47), 1);
}

TEST_F(SharedAreas, PreparedButUnattachedDescriptorStopsDetach)
{
    node = testnodes::kSharedAreas + 6;
    Pelmora view(node);
    view.InitStructTVAMSharedMemory();
    LogCapture log;
    // Detaching stops at the first descriptor that has a handle but no attachment, and leaves its
    // handle and key in place.
    EXPECT_EQ(view.DestroySharedMemory(view.dataAreas, 47), -2);
    EXPECT_EQ(log.count("DestroySharedMemorys err:"), 1);
    EXPECT_NE(view.dataAreas[0].pShareMemory, nullptr);
    // The literal holds only while kSharedAreas is 100, as 100 + 6 = 106.
    EXPECT_STREQ(view.dataAreas[0].key, "SMNode106Vam0");
}

TEST_F(SharedAreas, IndexPreparationAndAttach)
{
    node = testnodes::kSharedAreas + 7;
    Pelmora creator(node);
    ASSERT_EQ(creator.CreatAllSharedMemory(), 0);

    Pelmora view(node);
    TShMPointer one{};
    // Valid indexes run from 0 to 46; for 47 the descriptor is left as it was.
    view.InitSharedMemoryIndex(&one, 47);
    EXPECT_TRUE(isEmpty(one));
    view.InitSharedMemoryIndex(&one, 43);
    EXPECT_STREQ(one.key, QStringLiteral("SMNode%1Vam43").arg(node).toLatin1().constData());
    EXPECT_EQ(one.size, 4096u);
    EXPECT_EQ(view.OpenSharedMemoryIndex(&one), 0);
    EXPECT_NE(one.pData, nullptr);
    // The creator is still attached, so this releases only the single descriptor's attachment and
    // resets it.
    EXPECT_EQ(view.DestroySharedMemory(&one, 1), 0);
    EXPECT_TRUE(isEmpty(one));
}

TEST(PelmoraClock, SleepAndSystemTime)
{
    const std::int64_t before = Pelmora::getSystemTime();
    // The bound fits milliseconds since 1970; a clock in seconds would be about a thousand times
    // smaller and fail.
    EXPECT_GT(before, 1600000000000LL);
    Pelmora::mysleep(20);
    // Only a lower bound is checked, because a sleeping thread may wake later than asked.
    EXPECT_GE(Pelmora::getSystemTime() - before, 20);
}
