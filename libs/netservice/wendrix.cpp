/*
 * Answers a datagram that arrives on the node's UDP port with at most one fixed-size reply.
 * ListeningPort reads the datagram and notes its sender, Answer picks the work by message type and
 * fills the reply, and Reply sends it to that sender. Reads copy item by item from the shared data
 * areas into the payload, while a write request goes whole into the next slot of the message
 * queue. The sender and ringIndex carry over between calls, so datagrams must be handled one after
 * another.
 */
#include "wendrix.h"

#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>
#include <cstring>

using namespace station;

// Once set it stays set until the process ends, and later write requests get the result -1.
volatile std::sig_atomic_t Wendrix::writesRefused_ = 0;

Wendrix::Wendrix(unsigned int node, QObject *parent)
    : QObject(parent), nodeNo(node), view(new Pelmora(node)), ringIndex(0)
{
    view->InitStructTVAMSharedMemory();
    view->OpenSharedMemory(view->dataAreas, view->areaCount);
    view->InitStructPHYSharedMemory();
    view->OpenSharedMemory(view->phyAreas, view->phyCount);
}

Wendrix::~Wendrix()
{
    // Null when openListeningPort was never called. The socket object itself is deleted
    // afterwards, as a QObject child.
    if (socket)
        socket->close();
    // The view detaches its mirrors and data areas once, as it goes; detaching them here as well
    // would make it log an empty descriptor twice at every stop.
    delete view;
}

void Wendrix::openListeningPort()
{
    socket = new QUdpSocket(this);
    // Unsigned arithmetic wraps for small nodes: node 10536 gives port 10000, node 1 gives 65001.
    const quint16 port = static_cast<quint16>((nodeNo - 536u) % 65536u);
    // The node runs on without its port; say so once, or nobody learns why the tool gets no answer.
    if (!socket->bind(QHostAddress::Any, port))
        qWarning().noquote() << QStringLiteral("UDP port %1 not bound: %2").arg(port).arg(socket->errorString());
    connect(socket, &QUdpSocket::readyRead, this, &Wendrix::ListeningPort);
}

void Wendrix::ListeningPort()
{
    TBuff received;
    std::memset(&received, 0, sizeof received);
    // A failed read returns -1, which Answer turns down. Bytes beyond the buffer are discarded
    // with the datagram.
    const qint64 length = socket->readDatagram(reinterpret_cast<char *>(&received), sizeof received,
                                               &peerAddress, &peerPort);
    TBuff reply;
    if (Answer(reinterpret_cast<const char *>(&received), length, &reply))
        Reply(reply);
}

bool Wendrix::Answer(const char *datagram, qint64 length, TBuff *reply)
{
    if (length <= 0)
        return false;
    // Cleared every time, so nothing of an earlier datagram reaches a reply or the queue.
    TBuff received;
    std::memset(&received, 0, sizeof received);
    // A short datagram keeps the zeros behind it: 10 bytes received leave 1462 zero bytes.
    std::memcpy(&received, datagram, static_cast<std::size_t>(std::min<qint64>(length, kTBuffSize)));

    switch (received.msgType) {
    case ReadBlock:
    case ReadShort:
        BuildReadReply(received, reply);
        break;
    case WriteRequest: {
        std::memset(reply, 0, sizeof *reply);
        reply->msgType = WriteRequest;
        reply->msgId = received.msgId;
        reply->setCount(4);
        // Result for the client: 0 queued, 1 slot still occupied, -1 refused or queue unavailable.
        // WriteData sets only failures, so 0 must stand before the call.
        int result = -1;
        if (writesRefused_ == 0) {
            result = 0;
            WriteData(&result, reinterpret_cast<char *>(&received), ringIndex);
        }
        // The index moves on only past a filled slot, so after a full queue the next write tries
        // the same slot again. Slot 999 is followed by 0.
        if (result == 0) {
            ringIndex = (ringIndex + 1) % static_cast<int>(kQueueSlots);
            WriteToPart(reinterpret_cast<char *>(&received));
        }
        reply->setResult(result);
        break;
    }
    case Echo:
        *reply = received;
        break;
    default:
        *reply = received;
        reply->setCount(4);
        reply->setResult(-2);
        break;
    }
    return true;
}

void Wendrix::WriteData(int *result, char *datagram, int slot)
{
    const TShMPointer &queue = view->dataAreas[MessageQueue];
    if (!shm::attached(queue) || slot < 0 || static_cast<unsigned>(slot) >= kQueueSlots) {
        qDebug("%s", "内存打开失败");
        *result = -1;
        return;
    }
    // Slot 3 starts at byte 4416. A nonzero first byte there means the slot is still occupied.
    const std::size_t offset = static_cast<std::size_t>(slot) * kTBuffSize;
    std::uint8_t first = 0;
    if (shm::read(queue, offset, 1, &first) != shm::Ok) {
        qDebug("%s", "内存打开失败");
        *result = -1;
        return;
    }
    if (first != 0) {
        qDebug("%s", "mem内存不可写 空间已满");
        *result = 1;
        return;
    }
    if (shm::write(queue, offset, kTBuffSize, datagram) != shm::Ok) {
        qDebug("%s", "内存打开失败");
        *result = -1;
    }
}

void Wendrix::WriteToPart(char *)
{
}

void Wendrix::SendData(mypara *received)
{
    TBuff reply;
    BuildReadReply(*received, &reply);
    Reply(reply);
}

void Wendrix::BuildReadReply(const TBuff &request, TBuff *reply)
{
    // The reply is sent whole and CpyDataM leaves gaps for bad items, so old bytes must be cleared
    // first.
    std::memset(reply, 0, sizeof *reply);
    reply->msgType = request.msgType;
    reply->msgId = request.msgId;
    if (request.msgType == ReadBlock)
        CpyDataM(request, reply);
    else if (request.msgType == ReadShort)
        CpyDataP(request, reply);
}

namespace {
// The item names a range wholly inside an existing area.
bool inside(const Pelmora &view, std::uint32_t numCode, std::uint32_t address, std::uint32_t length)
{
    // Item numbers start at 1, so 1 names area 0. In an area of 240 bytes, address 230 with length
    // 10 passes and length 11 fails.
    return numCode >= 1 && numCode <= view.areaCount && address + length <= view.areaSize[numCode - 1];
}
} // namespace

void Wendrix::CpyDataM(TBuff request, TBuff *reply)
{
    const std::uint32_t count = request.itemCount();
    if (count * kItemHeaderSize > kPayloadSize) {
        reply->setCount(kTooManyItems);
        return;
    }
    std::uint32_t d = 0;
    const std::uint8_t *item = request.payload;
    for (std::uint32_t i = 0; i < count; ++i, item += kItemHeaderSize) {
        const std::uint32_t numCode = item[0];
        // A zero number ends the list early; what was gathered so far is still sent.
        if (numCode == 0)
            break;
        const std::uint32_t address = wire::u24(item + 1);
        const std::uint32_t length = wire::u24(item + 4);
        // With 1000 bytes gathered, an item of 468 still fits and one of 469 ends the copying.
        if (4 + d + length > kTBuffSize)
            break;
        if (length == 0)
            continue;
        // A bad item or an area this view does not hold keeps its room zero.
        if (inside(*view, numCode, address, length))
            shm::read(view->dataAreas[numCode - 1], address, length, reply->payload + d);
        // Skipped items advance it too, so later data stays where the requested lengths place it.
        d += length;
    }
    reply->setCount(d);
}

// Stricter than CpyDataM: one bad item fails the whole request, and the count then carries an
// error code instead of the byte total.
void Wendrix::CpyDataP(TBuff request, TBuff *reply)
{
    const std::uint32_t count = request.itemCount();
    if (count * kShortItemSize > kPayloadSize) {
        reply->setCount(kTooManyItems);
        return;
    }
    std::uint32_t d = 0;
    const std::uint8_t *item = request.payload;
    for (std::uint32_t i = 0; i < count; ++i, item += kShortItemSize) {
        const std::uint32_t numCode = item[0];
        const std::uint32_t address = wire::u24(item + 1);
        const std::uint32_t length = item[4];
        // Tested before the item's validity, so an item failing both tests reports kReplyFull.
        if (4 + d + length > kTBuffSize) {
            reply->setCount(kReplyFull);
            return;
        }
        if (length == 0 || !inside(*view, numCode, address, length)) {
            reply->setCount(kBadItem);
            return;
        }
        shm::read(view->dataAreas[numCode - 1], address, length, reply->payload + d);
        d += length;
    }
    reply->setCount(d);
}

void Wendrix::Reply(const TBuff &reply)
{
    if (!socket)
        return;
    // The full structure goes out whatever its count says.
    socket->writeDatagram(reinterpret_cast<const char *>(&reply), sizeof reply, peerAddress, peerPort);
}
