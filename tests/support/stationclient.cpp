/*
 * Speaks the station's UDP protocol over loopback for tests. The request builders lay out
 * datagrams, exchange() sends one and waits for one reply, and Reply decodes it. writeArea() and
 * readArea() split longer ranges over several exchanges, and the mailbox methods build on
 * writeArea(): payload first, then the command word with its argument. Methods that write return
 * the station's result, with 0 for success, or kNoReply when nothing came back.
 */
#include "stationclient.h"

#include "lebytes.h"

#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTimer>

#include <algorithm>

namespace testing_support {

namespace {
constexpr int kPayload = kDatagramSize - 4;
// A write item has a 7-byte head before its data, so a single-item write can carry 7 bytes less
// than the payload.
constexpr int kMaxItemData = kPayload - 7;

void putU16(QByteArray &b, int at, std::uint32_t v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}

// 24-bit field: bits 16..23, then bits 0..15 little-endian.
void putU24(QByteArray &b, int at, std::uint32_t v)
{
    // 0x012345 is stored as the bytes 01 45 23.
    b[at] = char((v >> 16) & 0xff);
    putU16(b, at + 1, v & 0xffff);
}

QByteArray header(std::uint8_t type, std::uint8_t msgId, std::size_t count)
{
    QByteArray b(4, '\0');
    b[0] = char(type);
    b[1] = char(msgId);
    putU16(b, 2, static_cast<std::uint32_t>(count));
    return b;
}

QByteArray u16Bytes(std::uint32_t v)
{
    QByteArray b(2, '\0');
    putU16(b, 0, v);
    return b;
}

std::uint32_t byteAt(const QByteArray &b, int i)
{
    // A plain char may be signed: without this cast 0xff would widen to 0xffffffff and spoil the
    // values joined with OR.
    return static_cast<std::uint8_t>(b.at(i));
}
} // namespace

std::uint8_t Reply::msgType() const { return bytes.size() > 0 ? std::uint8_t(byteAt(bytes, 0)) : 0; }
std::uint8_t Reply::msgId() const { return bytes.size() > 1 ? std::uint8_t(byteAt(bytes, 1)) : 0; }

std::uint16_t Reply::count() const
{
    return bytes.size() >= 4 ? std::uint16_t(byteAt(bytes, 2) | byteAt(bytes, 3) << 8) : 0;
}

// Little-endian signed value in the four bytes after the header. A missing reply also reads as 0,
// which is why write() asks received() first.
std::int32_t Reply::result() const
{
    if (bytes.size() < 8)
        return 0;
    const std::uint32_t u = byteAt(bytes, 4) | byteAt(bytes, 5) << 8 | byteAt(bytes, 6) << 16 | byteAt(bytes, 7) << 24;
    return static_cast<std::int32_t>(u);
}

QByteArray Reply::data() const
{
    // The count is taken as a number of bytes here; one above the payload size cannot fit a
    // datagram and yields no data.
    if (count() > kPayload)
        return {};
    return bytes.mid(4, count());
}

StationClient::StationClient(unsigned node, int timeoutMs)
    : port_(static_cast<quint16>(65000u + node)), timeoutMs_(timeoutMs)
{
    // Port 0 lets the system pick a free port. The station's own port is 65000 plus the node
    // number, 65001 for node 1.
    socket_.bind(QHostAddress(QHostAddress::LocalHost), 0);
}

Reply StationClient::exchange(const QByteArray &datagram)
{
    // Discards late replies to earlier requests that timed out; message ids are not compared, so
    // one would be taken for this answer.
    while (socket_.hasPendingDatagrams())
        socket_.receiveDatagram();
    socket_.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port_);

    if (!socket_.hasPendingDatagrams()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QUdpSocket::readyRead, &loop, &QEventLoop::quit);
        timer.start(timeoutMs_);
        // Ends on the first datagram or the timeout, whichever comes first; after a timeout the
        // reply stays empty.
        loop.exec();
    }
    Reply reply;
    if (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_.receiveDatagram();
        reply.bytes = d.data();
        reply.senderPort = static_cast<quint16>(d.senderPort());
    }
    return reply;
}

QByteArray StationClient::writeRequest(const std::vector<AreaWrite> &items, std::uint8_t msgId)
{
    QByteArray b = header(2, msgId, items.size());
    for (const AreaWrite &item : items) {
        QByteArray h(7, '\0');
        h[0] = char(item.area + 1);
        putU24(h, 1, item.address);
        putU24(h, 4, static_cast<std::uint32_t>(item.data.size()));
        b += h + item.data;
    }
    return b;
}

QByteArray StationClient::readBlockRequest(const std::vector<AreaRead> &items, std::uint8_t msgId)
{
    QByteArray b = header(1, msgId, items.size());
    for (const AreaRead &item : items) {
        QByteArray h(7, '\0');
        h[0] = char(item.area + 1);
        putU24(h, 1, item.address);
        putU24(h, 4, item.length);
        b += h;
    }
    return b;
}

QByteArray StationClient::readShortRequest(const std::vector<AreaRead> &items, std::uint8_t msgId)
{
    QByteArray b = header(3, msgId, items.size());
    for (const AreaRead &item : items) {
        QByteArray h(5, '\0');
        h[0] = char(item.area + 1);
        putU24(h, 1, item.address);
        // The length has a single byte in this request, so 255 is the longest read; 256 would go
        // out as 0.
        h[4] = char(item.length & 0xff);
        b += h;
    }
    return b;
}

int StationClient::write(const std::vector<AreaWrite> &items)
{
    const Reply reply = exchange(writeRequest(items));
    return reply.received() ? reply.result() : kNoReply;
}

int StationClient::writeArea(unsigned area, std::uint32_t address, const QByteArray &bytes)
{
    int done = 0;
    // Runs at least once, so an empty array still sends one item of length 0. A failure stops the
    // loop and leaves the earlier pieces written.
    do {
        const int n = std::min(kMaxItemData, bytes.size() - done);
        const int result = write({{area, address + static_cast<std::uint32_t>(done), bytes.mid(done, n)}});
        if (result != 0)
            return result;
        done += n;
    } while (done < bytes.size());
    return 0;
}

int StationClient::cycleCounter()
{
    const QByteArray bytes = readArea(station::SystemStatus, 32, 2);
    return bytes.size() == 2 ? le::u16(reinterpret_cast<const unsigned char *>(bytes.constData())) : -1;
}

QByteArray StationClient::readArea(unsigned area, std::uint32_t address, std::uint32_t length)
{
    QByteArray out;
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t n = std::min<std::uint32_t>(kPayload, length - done);
        const Reply reply = exchange(readBlockRequest({{area, address + done, n}}));
        // A failed piece discards the whole result instead of returning the part read so far. A
        // length of 0 also returns empty, without a request.
        if (!reply.received() || reply.count() != n)
            return {};
        out += reply.data();
        done += n;
    }
    return out;
}

int StationClient::mailboxCommand(std::uint16_t command, std::uint16_t argument)
{
    return writeArea(kMailboxArea, 0, u16Bytes(command) + u16Bytes(argument));
}

// A command goes out only after all of its payload was queued.
int StationClient::downloadProgram(std::uint16_t command, std::uint16_t program, const QByteArray &programImage,
                                   const QByteArray &elementImages)
{
    if (const int r = writeArea(kMailboxArea, kMailboxPayload, programImage))
        return r;
    // Skipped when empty because writeArea() would still send an item of length 0.
    if (!elementImages.isEmpty())
        if (const int r = writeArea(kMailboxArea, kMailboxElements, elementImages))
            return r;
    return mailboxCommand(command, program);
}

int StationClient::downloadTask(std::uint16_t command, std::uint16_t task, const QByteArray &taskImage)
{
    if (const int r = writeArea(kMailboxArea, kMailboxPayload, taskImage))
        return r;
    return mailboxCommand(command, task);
}

int StationClient::downloadMainList(std::uint16_t task, const QByteArray &taskImage, const QByteArray &mainListImage)
{
    if (!taskImage.isEmpty())
        if (const int r = writeArea(kMailboxArea, kMailboxPayload, taskImage))
            return r;
    if (const int r = writeArea(kMailboxArea, kMailboxMainList, mainListImage))
        return r;
    return mailboxCommand(CmdTaskMainList, task);
}

int StationClient::programList(std::uint16_t command, const std::vector<std::uint16_t> &programs)
{
    QByteArray list;
    for (std::uint16_t p : programs)
        list += u16Bytes(p);
    // An empty list sends the command alone with count 0. Programs 3 and 7 go out as 03 00 07 00
    // with argument 2.
    if (!list.isEmpty())
        if (const int r = writeArea(kMailboxArea, kMailboxPayload, list))
            return r;
    return mailboxCommand(command, static_cast<std::uint16_t>(programs.size()));
}

int StationClient::stopPrograms(const std::vector<std::uint16_t> &programs)
{
    return programList(CmdStopPrograms, programs);
}

int StationClient::startPrograms(const std::vector<std::uint16_t> &programs)
{
    return programList(CmdStartPrograms, programs);
}

int StationClient::writeWords(const std::vector<WordWrite> &entries)
{
    QByteArray list;
    for (const WordWrite &e : entries) {
        // Six bytes per entry: area plus 1, 24-bit address, 16-bit value. Area 4, address 0x102,
        // value 0x1234 gives 05 00 02 01 34 12.
        QByteArray entry(4, '\0');
        entry[0] = char(e.area + 1);
        putU24(entry, 1, e.address);
        list += entry + u16Bytes(e.value);
    }
    if (!list.isEmpty())
        if (const int r = writeArea(kMailboxArea, kMailboxPayload, list))
            return r;
    return mailboxCommand(CmdWriteWords, static_cast<std::uint16_t>(entries.size()));
}

int StationClient::mailboxWord()
{
    // Reads back the word that mailboxCommand() writes its command to; -1 means no usable answer.
    const Reply reply = exchange(readShortRequest({{kMailboxArea, 0, 2}}));
    if (!reply.received() || reply.count() != 2)
        return -1;
    return static_cast<int>(byteAt(reply.bytes, 4) | byteAt(reply.bytes, 5) << 8);
}

} // namespace testing_support
