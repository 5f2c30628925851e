/*
 * Runs a node's UDP request service and a client in one process and checks the replies byte for
 * byte. Requests go through the client to the service's port; the fixture's own view of the shared
 * segments places test data there and looks at what the service has queued. Reads answer from the
 * data areas, while writes only wait in the slots of the message queue, since no engine runs here
 * to apply them. Where a test needs the engine's part, it empties the queue or decodes the slots
 * itself. The segments must exist before put and get are used, and each test takes its own node
 * number.
 */
#include "logcapture.h"
#include "pelmora.h"
#include "segments.h"
#include "stationclient.h"
#include "testnodes.h"
#include "wendrix.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace station;
using testing_support::AreaRead;
using testing_support::AreaWrite;
using testing_support::existingSegments;
using testing_support::kDatagramSize;
using testing_support::Reply;
using testing_support::StationClient;

namespace {

// Gives byte arrays a printable form, so that a failed comparison shows binary data legibly.
std::string hex(const QByteArray &b)
{
    return b.toHex().toStdString();
}

// Equal bytes, or where the first difference lies.
::testing::AssertionResult sameBytes(const QByteArray &got, const QByteArray &want)
{
    // Only the common length is compared first. If one array is a prefix of the other, i stops at
    // n and the sizes decide: 3 bytes against 5 with the same start are reported as sizes 3/5,
    // first difference at byte 3.
    const int n = std::min(got.size(), want.size());
    int i = 0;
    while (i < n && got[i] == want[i])
        ++i;
    if (i == n && got.size() == want.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "sizes " << got.size() << "/" << want.size() << ", first difference at byte "
                                         << i << ": " << hex(got.mid(i, 16)) << " instead of " << hex(want.mid(i, 16));
}

// Replies have the full datagram size, so an expected reply is written as its leading bytes and
// filled up with zeros here. The argument must not be longer than kDatagramSize.
QByteArray padded(QByteArray b)
{
    b.append(QByteArray(kDatagramSize - b.size(), '\0'));
    return b;
}

// Neighbouring bytes differ by 7 and the sequence repeats only after 256 bytes, so data read from
// a slightly wrong offset does not match. With seed 1 it begins 14, 21, 28. Different seeds below
// 256 start at different values.
QByteArray pattern(int length, int seed)
{
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i)
        b[i] = char((i * 7 + seed * 13 + 1) & 0xff);
    return b;
}

// A node with its segments, made by a creator view as the supervisor would, a service on the
// node's port with a view of its own, and a client on 127.0.0.1.
class NetService : public ::testing::Test {
protected:
    // The node is stored first because TearDown checks it even when the segments could not be made
    // and start returns false. Without segments creator stays null, so such a test must not call
    // put or get.
    bool start(unsigned n, bool withSegments = true)
    {
        node = n;
        if (withSegments) {
            creator = std::make_unique<Pelmora>(node);
            if (creator->CreatAllSharedMemory() != 0)
                return false;
        }
        service = std::make_unique<Wendrix>(node);
        service->openListeningPort();
        client = std::make_unique<StationClient>(node);
        return true;
    }

    void TearDown() override
    {
        // The client and the service go before the creator of the segments, and the count comes
        // last, when each view held by the fixture is gone. Resetting a pointer that start never
        // filled does nothing.
        client.reset();
        service.reset();
        creator.reset();
        EXPECT_EQ(existingSegments(node), 0) << "node " << node << " left segments behind";
    }

    // A failed ASSERT leaves only this helper; the calling test goes on with the area unwritten,
    // though it is already marked as failed.
    void put(unsigned area, std::uint32_t address, const QByteArray &bytes)
    {
        ASSERT_EQ(shm::write(creator->dataAreas[area], address, static_cast<std::size_t>(bytes.size()), bytes.constData()),
                  shm::Ok);
    }

    QByteArray get(unsigned area, std::uint32_t address, int length)
    {
        QByteArray b(length, '\0');
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns
        // void. The caller gets the buffer even after a failed read.
        EXPECT_EQ(shm::read(creator->dataAreas[area], address, static_cast<std::size_t>(length), b.data()), shm::Ok);
        return b;
    }

    unsigned node = 0;
    std::unique_ptr<Pelmora> creator;
    std::unique_ptr<Wendrix> service;
    std::unique_ptr<StationClient> client;
};

} // namespace

TEST_F(NetService, EchoSendsBackTheClearedBufferAndCutsLongDatagrams)
{
    ASSERT_TRUE(start(testnodes::kNetService + 0));

    const Reply one = client->exchange(QByteArray(1, '\4'));
    ASSERT_TRUE(one.received());
    EXPECT_EQ(one.senderPort, 65000 + node);
    EXPECT_TRUE(sameBytes(one.bytes, padded(QByteArray(1, '\4'))));

    // 2000 bytes exceed the datagram size of 1472, so the reply must be exactly the first 1472
    // bytes of what was sent. Byte 0 is set to 4, the echo type, after the pattern has filled it.
    QByteArray longer = pattern(2000, 1);
    longer[0] = 4;
    const Reply cut = client->exchange(longer);
    EXPECT_TRUE(sameBytes(cut.bytes, longer.left(kDatagramSize)));

    // Nothing of the long datagram stays behind in the next reply.
    const QByteArray shortEcho("\x04\x09\x01", 3);
    EXPECT_TRUE(sameBytes(client->exchange(shortEcho).bytes, padded(shortEcho)));

    // An empty datagram gets no reply, and the service goes on answering.
    StationClient impatient(node, 300);
    EXPECT_FALSE(impatient.exchange(QByteArray()).received());
    EXPECT_TRUE(sameBytes(impatient.exchange(shortEcho).bytes, padded(shortEcho)));

    TBuff reply;
    // Called directly, without a socket: a length of zero or less makes Answer return false, even
    // where the buffer holds a valid type.
    EXPECT_FALSE(service->Answer("", 0, &reply));
    EXPECT_FALSE(service->Answer("\4", -1, &reply));
}

TEST_F(NetService, RequestsSentBackToBackAreEachAnswered)
{
    ASSERT_TRUE(start(testnodes::kNetService + 11));
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    // All 20 datagrams are sent before the event loop runs again, so several wait at the service's
    // socket at once. Byte 1 carries the id by which the echo is recognised.
    for (int id = 0; id < 20; ++id)
        sender.writeDatagram(QByteArray(1, '\4') + char(id), QHostAddress(QHostAddress::LocalHost), quint16(65000 + node));

    std::vector<int> ids;
    QElapsedTimer waited;
    waited.start();
    // The time limit turns a lost reply into a failed comparison below instead of an endless wait.
    while (ids.size() < 20 && waited.elapsed() < 3000) {
        QCoreApplication::processEvents();
        while (sender.hasPendingDatagrams())
            ids.push_back(static_cast<std::uint8_t>(sender.receiveDatagram().data().at(1)));
    }
    std::vector<int> all(20);
    for (int id = 0; id < 20; ++id)
        all[std::size_t(id)] = id;
    // Comparing the whole lists also catches a reply that comes twice or out of order.
    EXPECT_EQ(ids, all);
}

TEST_F(NetService, OtherTypesAreRejectedWithTheirIdAndNeverQueued)
{
    ASSERT_TRUE(start(testnodes::kNetService + 1));
    // Types 1 to 4 are left out because the service answers them. The id is made from the type by
    // an exclusive or with a value other than zero, so it always differs from the type: type 5
    // gets id 95.
    for (int type : {0, 5, 6, 7, 100, 128, 200, 254, 255}) {
        QByteArray request = pattern(600, type);
        request[0] = char(type);
        request[1] = char(type ^ 0x5a);
        const Reply reply = client->exchange(request);
        ASSERT_EQ(reply.bytes.size(), kDatagramSize) << type;
        EXPECT_EQ(reply.msgType(), type);
        EXPECT_EQ(reply.msgId(), type ^ 0x5a);
        EXPECT_EQ(reply.count(), 4);
        EXPECT_EQ(reply.result(), -2);
        // The rejection replaces the header and the four bytes of the result code; from byte 8 on
        // the request comes back as it was sent, with zeros after its 600 bytes.
        EXPECT_TRUE(sameBytes(reply.bytes.mid(8), padded(request).mid(8))) << type;
    }
    EXPECT_EQ(service->ringIndex, 0);
    // A slot whose first byte is zero is free, so this shows that no rejected request has reached
    // the queue.
    for (unsigned slot = 0; slot < kQueueSlots; ++slot)
        ASSERT_EQ(get(MessageQueue, slot * kTBuffSize, 1)[0], '\0') << slot;
}

TEST_F(NetService, WriteRequestsAreQueuedWholeUntilTheRingIsFull)
{
    ASSERT_TRUE(start(testnodes::kNetService + 2));
    LogCapture log;

    // A short request lies in its slot as 1472 bytes; the reply says queued, whatever count it had.
    QByteArray first = StationClient::writeRequest({{RealMemory, 8, "abcd"}}, 77);
    // Overwrites the count, low byte first, with 0x0999, which is 2457 items for a request that
    // holds one. The service queues it unchecked, and the count of 4 in the reply is the size of
    // the result code.
    first[2] = char(0x99);
    first[3] = char(0x09);
    const Reply queued = client->exchange(first);
    ASSERT_EQ(queued.bytes.size(), kDatagramSize);
    EXPECT_EQ(queued.msgType(), 2);
    EXPECT_EQ(queued.msgId(), 77);
    EXPECT_EQ(queued.count(), 4);
    EXPECT_EQ(queued.result(), 0);
    EXPECT_EQ(queued.bytes.mid(8), QByteArray(kDatagramSize - 8, '\0'));
    EXPECT_TRUE(sameBytes(get(MessageQueue, 0, kDatagramSize), padded(first)));
    // A read of the queue shows what waits for the engine.
    EXPECT_TRUE(sameBytes(client->readArea(MessageQueue, 0, kTBuffSize), padded(first)));
    EXPECT_EQ(service->ringIndex, 1);

    // Slot 0 is taken already, so n is also the number of the slot that each request fills. After
    // n = 999 the ring index becomes 1000 % 1000 = 0.
    for (int n = 1; n < 1000; ++n) {
        const QByteArray tag = QByteArray::number(n);
        ASSERT_EQ(client->write({{RealMemory, 0, tag}}), 0) << n;
        ASSERT_EQ(service->ringIndex, (n + 1) % 1000);
    }
    // An item's data begins at byte 11 of its slot, after 4 bytes of message header and 7 of item
    // header. The last slot therefore holds the text of the last n.
    EXPECT_EQ(get(MessageQueue, 999 * kTBuffSize + 11, 3), "999");
    EXPECT_EQ(log.count(QStringLiteral("mem内存不可写 空间已满")), 0);

    // The 1001st finds slot 0 still taken: refused, and the ring stays on that slot.
    EXPECT_EQ(client->write({{RealMemory, 0, "late"}}), 1);
    // A second refusal shows that the first did not move the ring on to another slot. Each refusal
    // logs one message.
    EXPECT_EQ(client->write({{RealMemory, 0, "later"}}), 1);
    EXPECT_EQ(service->ringIndex, 0);
    EXPECT_EQ(log.count(QStringLiteral("mem内存不可写 空间已满")), 2);
    EXPECT_EQ(log.texts().last(), QStringLiteral("mem内存不可写 空间已满"));
    EXPECT_EQ(log.messages().back().type, QtDebugMsg);
    EXPECT_TRUE(sameBytes(get(MessageQueue, 0, kDatagramSize), padded(first)));

    // Once the engine has taken the queue, filling goes on at the slot the ring stands on.
    QByteArray taken(static_cast<int>(creator->areaSize[MessageQueue]), '\0');
    // Reads and clears the whole queue in one step, as the engine does. The slots are free again,
    // but the service's ring index is not reset and still stands on 0.
    ASSERT_EQ(shm::take(creator->dataAreas[MessageQueue], 0, static_cast<std::size_t>(taken.size()), taken.data()),
              shm::Ok);
    EXPECT_EQ(client->write({{RealMemory, 0, "again"}}), 0);
    EXPECT_EQ(service->ringIndex, 1);
    EXPECT_EQ(get(MessageQueue, 11, 5), "again");
}

TEST_F(NetService, WithoutSegmentsWritesAnswerMinusOneAndReadsGiveZeroRoom)
{
    ASSERT_TRUE(start(testnodes::kNetService + 3, false));
    LogCapture log;

    const Reply reply = client->exchange(StationClient::writeRequest({{RealMemory, 0, "x"}}, 9));
    EXPECT_EQ(reply.msgId(), 9);
    EXPECT_EQ(reply.count(), 4);
    EXPECT_EQ(reply.result(), -1);
    // A write that could not be stored must not use up a slot number.
    EXPECT_EQ(service->ringIndex, 0);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.texts().front(), QStringLiteral("内存打开失败"));
    EXPECT_EQ(log.messages().front().type, QtDebugMsg);

    const Reply block = client->exchange(StationClient::readBlockRequest({{RealMemory, 0, 6}, {Attributes, 40, 3}}));
    // The count is the sum of the requested lengths, 6 + 3 = 9, although nothing could be read. A
    // client cannot tell this reply from one for areas that hold zeros.
    EXPECT_EQ(block.count(), 9);
    EXPECT_EQ(block.bytes, QByteArray(padded(QByteArray("\1\0\x09\0", 4))));
    const Reply shortRead = client->exchange(StationClient::readShortRequest({{RealMemory, 0, 6}}));
    EXPECT_EQ(shortRead.count(), 6);
    EXPECT_EQ(shortRead.data(), QByteArray(6, '\0'));
}

TEST_F(NetService, ItemCountLimitsOfBothReadKinds)
{
    ASSERT_TRUE(start(testnodes::kNetService + 4));
    const QByteArray values = pattern(2000, 4);
    put(RealVariables, 0, values);

    struct Case {
        bool block;
        int items;
        int itemLength;
        int expectedCount;
    };
    // The limits follow from the request size of 1472 with its 4-byte header. A ReadBlock item
    // takes 7 bytes: 4 + 209 * 7 = 1467 fits, 210 items need 1474. A ReadShort item takes 5: 4 +
    // 293 * 5 = 1469 fits, 294 need 1474. Beyond the limit the count is 255 and no data follows.
    const Case cases[] = {
        {true, 209, 7, 209 * 7},
        {true, 210, 7, 255},
        {false, 293, 5, 293 * 5},
        {false, 294, 5, 255},
    };
    for (const Case &c : cases) {
        std::vector<AreaRead> items;
        // The items lie end to end in the area, so the data of the reply must equal one unbroken
        // piece of values.
        for (int i = 0; i < c.items; ++i)
            items.push_back({RealVariables, std::uint32_t(i * c.itemLength), std::uint32_t(c.itemLength)});
        const QByteArray request = c.block ? StationClient::readBlockRequest(items, 3) : StationClient::readShortRequest(items, 3);
        const Reply reply = client->exchange(request);
        ASSERT_EQ(reply.bytes.size(), kDatagramSize) << c.items;
        EXPECT_EQ(reply.msgType(), c.block ? 1 : 3);
        EXPECT_EQ(reply.msgId(), 3);
        EXPECT_EQ(reply.count(), c.expectedCount) << c.items;
        if (c.expectedCount == 255)
            EXPECT_EQ(reply.bytes.mid(4), QByteArray(kDatagramSize - 4, '\0')) << c.items;
        else
            EXPECT_TRUE(sameBytes(reply.bytes.mid(4), values.left(c.expectedCount) + QByteArray(1468 - c.expectedCount, '\0')))
                << c.items;
    }
    // No items, no data.
    EXPECT_EQ(client->exchange(StationClient::readBlockRequest({})).count(), 0);
    EXPECT_EQ(client->exchange(StationClient::readShortRequest({})).count(), 0);
}

TEST_F(NetService, ItemsEndingExactlyAtAnAreaEndAreReadOneByteMoreIsNot)
{
    ASSERT_TRUE(start(testnodes::kNetService + 5));
    // The large areas need the address's high byte; the one-byte spares the smallest range.
    const unsigned areas[] = {Spare28, StringTable, ElementTable, ChannelReplies, Spare29, Spare44};
    for (unsigned area : areas) {
        const std::uint32_t size = creator->areaSize[area];
        // Areas smaller than 4 bytes are tested with a single byte, as size - 4 would wrap around
        // in unsigned arithmetic.
        const int n = size >= 4 ? 4 : 1;
        const QByteArray tail = pattern(n, static_cast<int>(area));
        put(area, size - n, tail);

        const Reply block = client->exchange(StationClient::readBlockRequest({{area, size - n, std::uint32_t(n)}}));
        EXPECT_EQ(block.count(), n) << area;
        EXPECT_EQ(hex(block.data()), hex(tail)) << area;
        const Reply shortRead = client->exchange(StationClient::readShortRequest({{area, size - n, std::uint32_t(n)}}));
        EXPECT_EQ(shortRead.count(), n) << area;
        EXPECT_EQ(hex(shortRead.data()), hex(tail)) << area;

        // The same length one byte further on, so only the last byte lies outside the area.
        // ReadBlock still counts the full length but gives zeros, even for the bytes inside;
        // ReadShort answers with an error code instead.
        const Reply past = client->exchange(StationClient::readBlockRequest({{area, size - n + 1, std::uint32_t(n)}}));
        EXPECT_EQ(past.count(), n) << area;
        EXPECT_EQ(past.data(), QByteArray(n, '\0')) << area;
        EXPECT_EQ(client->exchange(StationClient::readShortRequest({{area, size - n + 1, std::uint32_t(n)}})).count(),
                  kBadItem)
            << area;
    }
}

TEST_F(NetService, ReadBlockLeavesBadItemsZeroAndGoesOn)
{
    ASSERT_TRUE(start(testnodes::kNetService + 6));
    put(BoolMemory, 496, "WXYZ");
    put(IntVariables, 0, "0123");

    // The first item starts inside the area but runs past its end. Its 10 bytes stay zero and the
    // second item's data follows them, which gives the count of 10 + 4 = 14.
    const Reply reply = client->exchange(StationClient::readBlockRequest({{BoolMemory, 495, 10}, {BoolMemory, 496, 4}}));
    EXPECT_EQ(reply.count(), 14);
    EXPECT_TRUE(sameBytes(reply.bytes, padded(QByteArray("\1\0\x0e\0", 4) + QByteArray(10, '\0') + "WXYZ")));

    // A zero length takes no room; an unknown area and a range past the area keep theirs zero.
    const Reply mixed = client->exchange(StationClient::readBlockRequest(
        {{IntVariables, 0, 0}, {47, 0, 3}, {IntVariables, 0, 4}, {IntVariables, 8000, 1}, {BoolMemory, 498, 2}}));
    // 0 + 3 + 4 + 1 + 2: bad items keep their room, so a client can still find each later item by
    // adding up the lengths it asked for.
    EXPECT_EQ(mixed.count(), 10);
    EXPECT_EQ(hex(mixed.data()), hex(QByteArray(3, '\0') + "0123" + QByteArray(1, '\0') + "YZ"));
}

TEST_F(NetService, NumCodeZeroFortySevenAndFortyEight)
{
    ASSERT_TRUE(start(testnodes::kNetService + 7));
    put(ChannelReplies, 1472, "chan");
    put(DiImage, 0, "di");

    // NumCode 0 ends a ReadBlock list even though count names more items.
    QByteArray ended = StationClient::readBlockRequest({{DiImage, 0, 2}, {DiImage, 0, 2}, {DiImage, 0, 2}});
    // Byte 4 + 7 is the NumCode of the second item, after the message header and one 7-byte item.
    ended[4 + 7] = 0;
    const Reply block0 = client->exchange(ended);
    EXPECT_EQ(block0.count(), 2);
    EXPECT_EQ(block0.data(), "di");

    // In ReadShort it is a bad item, after the data of the items before it.
    QByteArray bad = StationClient::readShortRequest({{DiImage, 0, 2}, {DiImage, 0, 2}});
    // Items are 5 bytes long here, so the second NumCode stands at 4 + 5. The error code takes the
    // place of the count, so a client cannot learn from it how much data came before.
    bad[4 + 5] = 0;
    const Reply short0 = client->exchange(bad);
    EXPECT_EQ(short0.count(), kBadItem);
    EXPECT_EQ(short0.bytes.mid(4, 3), QByteArray("di\0", 3));

    // NumCode 47 is ChannelReplies.
    EXPECT_EQ(client->exchange(StationClient::readBlockRequest({{46, 1472, 4}})).data(), "chan");
    EXPECT_EQ(client->exchange(StationClient::readShortRequest({{46, 1472, 4}})).data(), "chan");

    // NumCode 48 and above name no area.
    for (unsigned area : {47u, 100u, 254u}) {
        // The client sends the area number plus one as NumCode, so these are 48, 101 and 255, the
        // last being the largest that a byte can hold. The good item behind the bad one is still
        // read.
        const Reply block = client->exchange(StationClient::readBlockRequest({{area, 0, 4}, {DiImage, 0, 2}}));
        EXPECT_EQ(block.count(), 6) << area;
        EXPECT_EQ(hex(block.data()), hex(QByteArray(4, '\0') + "di")) << area;
        EXPECT_EQ(client->exchange(StationClient::readShortRequest({{area, 0, 4}})).count(), kBadItem) << area;
    }

    // A ReadShort item of length 0 is bad as well.
    EXPECT_EQ(client->exchange(StationClient::readShortRequest({{DiImage, 0, 2}, {DiImage, 0, 0}})).count(), kBadItem);
}

TEST_F(NetService, FullRepliesStopAtTheLastItemThatFits)
{
    ASSERT_TRUE(start(testnodes::kNetService + 8));
    const QByteArray values = pattern(2000, 8);
    put(BoolVariables, 0, values);

    // ReadBlock stops without a code; the items after the one that did not fit are not read.
    const Reply block = client->exchange(StationClient::readBlockRequest(
        {{BoolVariables, 0, 1000}, {BoolVariables, 1000, 468}, {BoolVariables, 0, 1}, {BoolVariables, 0, 1}}));
    // 1000 + 468 = 1468 fills the reply exactly: 1472 bytes less the 4 of the header.
    EXPECT_EQ(block.count(), 1468);
    EXPECT_TRUE(sameBytes(block.data(), values.left(1468)));
    const Reply over = client->exchange(
        StationClient::readBlockRequest({{BoolVariables, 0, 1000}, {BoolVariables, 1000, 469}, {BoolVariables, 0, 2}}));
    // 1000 + 469 is one byte too many. The 2-byte item after it would have fitted, but the list
    // has already ended, so the count stays at 1000.
    EXPECT_EQ(over.count(), 1000);
    EXPECT_EQ(over.bytes.mid(1004), QByteArray(kDatagramSize - 1004, '\0'));

    // ReadShort says so with 0xFFFD and keeps the data before.
    std::vector<AreaRead> items;
    // Five items give 5 * 255 = 1275 bytes; the sixth would bring them to 1530, more than the 1468
    // available.
    for (std::uint32_t i = 0; i < 6; ++i)
        items.push_back({BoolVariables, i * 255, 255});
    const Reply shortRead = client->exchange(StationClient::readShortRequest(items));
    EXPECT_EQ(shortRead.count(), kReplyFull);
    EXPECT_TRUE(sameBytes(shortRead.bytes.mid(4), values.left(5 * 255) + QByteArray(kDatagramSize - 4 - 5 * 255, '\0')));
}

TEST_F(NetService, FailedBindIsLoggedOnceAndTheNodeGoesOn)
{
    ASSERT_TRUE(start(testnodes::kNetService + 9));
    const QString port = QString::number(65000 + node);
    EXPECT_EQ(LogCapture().count(port), 0);

    LogCapture log;
    Wendrix second(node);
    // The first service still holds this node's port, so the bind must fail.
    second.openListeningPort();
    int warnings = 0;
    for (const LoggedMessage &m : log.messages())
        warnings += m.type == QtWarningMsg ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(log.count(port), 1) << log.texts().join('\n').toStdString();

    // The first service keeps answering, and the second still works without its port.
    EXPECT_EQ(client->exchange(QByteArray(1, '\4')).msgType(), 4);
    TBuff reply;
    // Answer needs no socket, so the second service can be asked directly while it has no port.
    ASSERT_TRUE(second.Answer("\4", 1, &reply));
    EXPECT_EQ(reply.msgType, 4);
}

namespace {
struct QueuedItem {
    unsigned numCode;
    std::uint32_t address;
    QByteArray data;
};

std::uint32_t at(const QByteArray &b, int i)
{
    // The cast keeps bytes from 0x80 up from being sign-extended: as a signed char, 0xef would
    // become 0xffffffef and spoil the values put together with | in itemsOf.
    return static_cast<std::uint8_t>(b.at(i));
}

// The write items of one queued slot, read the way the engine reads them.
std::vector<QueuedItem> itemsOf(const QByteArray &slot)
{
    std::vector<QueuedItem> items;
    int p = 4;
    for (std::uint32_t i = 0, n = at(slot, 2) | at(slot, 3) << 8; i < n && p + 7 <= slot.size(); ++i) {
        // Three-byte numbers are stored with the high byte first, then the low, then the middle
        // one. A length of 620, or 0x00026c, lies there as 00 6c 02; the address has the same
        // order.
        const std::uint32_t length = at(slot, p + 4) << 16 | at(slot, p + 5) | at(slot, p + 6) << 8;
        items.push_back({at(slot, p), at(slot, p + 1) << 16 | at(slot, p + 2) | at(slot, p + 3) << 8,
                         slot.mid(p + 7, static_cast<int>(length))});
        // The next header follows directly after this item's data, so a length of 620 moves p on
        // by 627. The loop ends early when fewer than 7 bytes are left for a header.
        p += 7 + static_cast<int>(length);
    }
    return items;
}
} // namespace

TEST_F(NetService, MailboxCommandsTravelAsWriteRequestsIntoAreaThirtyOne)
{
    ASSERT_TRUE(start(testnodes::kNetService + 10));
    const QByteArray programImage = pattern(620, 1);
    // Placed at 800 in the mailbox, these 6394 bytes end at 7194, just inside its 7200, so the
    // download has to be spread over several slots.
    const QByteArray elementImages = pattern(46 * 139, 2);
    ASSERT_EQ(client->downloadProgram(CmdProgramElementsOnline, 321, programImage, elementImages), 0);
    ASSERT_EQ(client->writeWords({{RealMemory, 0x010203, 0xbeef}, {Attributes, 7, 0x0102}}), 0);

    // Applied in slot order, the queue builds the mailbox the engine will find; each command
    // stands in the last slot of its download.
    QByteArray mailbox(7200, '\0');
    QByteArray atFirstCommand;
    std::vector<int> commandSlots;
    for (int slot = 0; slot < service->ringIndex; ++slot) {
        const QByteArray bytes = get(MessageQueue, std::uint32_t(slot) * kTBuffSize, kDatagramSize);
        ASSERT_EQ(at(bytes, 0), 2u);
        for (const QueuedItem &item : itemsOf(bytes)) {
            // 32 is the NumCode of area 31, the command mailbox, again the area number plus one.
            ASSERT_EQ(item.numCode, 32u);
            ASSERT_LE(item.address + std::uint32_t(item.data.size()), 7200u);
            mailbox.replace(int(item.address), item.data.size(), item.data);
            // Only the command word is written to address 0, so such an item marks the slot that
            // completes a download. If it came sooner, a queue taken halfway through would hold a
            // command without all its data.
            if (item.address == 0)
                commandSlots.push_back(slot);
        }
        // Copied once the whole slot has been applied, and only the first time, because the second
        // download then overwrites the start of the same mailbox.
        if (commandSlots.size() == 1 && atFirstCommand.isEmpty())
            atFirstCommand = mailbox;
    }
    // The first download takes slots 0 to 6 and the second slots 7 and 8.
    EXPECT_EQ(commandSlots, (std::vector<int>{6, 8}));
    ASSERT_EQ(atFirstCommand.size(), 7200);
    // Command 2, then 321 = 0x0141, both with the low byte first.
    EXPECT_EQ(hex(atFirstCommand.left(4)), "0200" "4101");
    EXPECT_TRUE(sameBytes(atFirstCommand.mid(20, 620), programImage));
    EXPECT_TRUE(sameBytes(atFirstCommand.mid(800, elementImages.size()), elementImages));
    EXPECT_EQ(hex(mailbox.left(4)), "0c00" "0200");
    // Two entries of 6 bytes: NumCode, address, value. 0x15 is 21, RealMemory plus one; address
    // 0x010203 is stored as 01 03 02 and the value 0xbeef as ef be.
    EXPECT_EQ(hex(mailbox.mid(20, 12)), "15" "010302" "efbe" "2b" "000700" "0201");

    // Stands in for the engine, which reports a finished command by writing this word to the start
    // of the mailbox.
    put(CommandMailbox, 0, QByteArray("\x0d\x00", 2));
    EXPECT_EQ(client->mailboxWord(), CmdDone);
}
