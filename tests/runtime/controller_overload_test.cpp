// A bounded flood of valid and malformed datagrams at the running controller, from 127.0.0.1: it keeps
// answering echo, its memory stays bounded, every queued write is applied once and in the order it
// arrived, and it stops in order afterwards. Holds the CTest resource lock "node1".
#include "controllerfixture.h"
#include "lebytes.h"
#include "segments.h"
#include "stationclient.h"
#include "tbuff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace station;
using testing_support::AreaRead;
using testing_support::AreaWrite;
using testing_support::existingSegments;
using testing_support::kDatagramSize;
using testing_support::StationClient;

namespace {

// Sequenced writes: write n puts n as a 16-bit word into word n % kPoints of IntVariables and into
// word kPoints, the "last" word. Every applied write sets both, so each published image holds, in the
// last word, the largest of the others; a write applied twice or out of order breaks that or makes a
// word go back. About a third of the writes sent are sequenced, so a full ring (1000 slots) holds
// about 350 of them: no word is written twice in one take, so a queued value stays in its word at
// least until the next take, a second later (under load the very next take may write it again).
// The words are read every few milliseconds throughout, so some read sees every queued value; one
// read item shows the whole image.
constexpr std::uint32_t kPoints = 700;
constexpr std::uint32_t kLastAt = 2 * kPoints;
constexpr std::uint32_t kSeqBytes = kLastAt + 2;
// Each read of the words also fetches the cycle length and the cycle counter.
constexpr std::uint32_t kCycleAt = 30;
constexpr std::uint32_t kCycleBytes = 4;

// 30,000 datagrams: bursts sent back to back, each followed by reading the replies until the port
// has been quiet for a while. Per burst: 40 sequenced writes, 2 echo probes, 2 reads of the words
// (and more while it drains).
constexpr int kBursts = 150;
constexpr int kBurstSize = 200;
constexpr int kSeqEvery = 5;
constexpr int kPhases = 5;
constexpr int kQuietMs = 25;
constexpr int kDrainLimitMs = 1000;
constexpr int kSampleEveryMs = 5;
// Service B takes the queue once a second, so the ring fills and wraps between takes.
constexpr std::uint16_t kSlowQueueMs = 1000;
constexpr std::uint32_t kServiceBPeriodAt = 63 + 2 * 1;
constexpr int kQueueHalf = static_cast<int>(kQueueSlots / 2);
// Resident memory: the first phase touches what the flood reaches (area pages, buffers), and may
// add up to kFirstContactKb; the other 24,000 datagrams may add no more than kGrowthLimitKb, which a
// leak of 400 bytes per datagram would pass.
constexpr long kFirstContactKb = 32 * 1024;
constexpr long kGrowthLimitKb = 8 * 1024;

// Areas that flood writes may change: no program runs, nothing reads them.
constexpr unsigned kScratch[] = {BoolMemory, ByteMemory, RealMemory, Spare25, Spare26, RealVariables};

void putU16(QByteArray &b, int at, std::uint32_t v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}

void putU24(QByteArray &b, int at, std::uint32_t v)
{
    b[at] = char((v >> 16) & 0xff);
    putU16(b, at + 1, v & 0xffff);
}

QByteArray u16Bytes(std::uint32_t v)
{
    QByteArray b(2, '\0');
    putU16(b, 0, v);
    return b;
}

QByteArray i32Bytes(std::int32_t v)
{
    unsigned char b[4];
    le::putI32(b, v);
    return QByteArray(reinterpret_cast<const char *>(b), 4);
}

std::int32_t u16At(const QByteArray &b, std::uint32_t at)
{
    return le::u16(reinterpret_cast<const unsigned char *>(b.constData()) + at);
}

QByteArray padded(const QByteArray &b) { return b + QByteArray(kDatagramSize - b.size(), '\0'); }

// A UDP socket on 127.0.0.1 that sends without waiting and reads what has come in.
class FloodSocket {
public:
    explicit FloodSocket(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int bytes = 4 << 20; // the kernel caps it; replies of one burst should fit
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local);
        station_.sin_family = AF_INET;
        station_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        station_.sin_port = htons(port);
    }
    ~FloodSocket() { ::close(fd_); }
    FloodSocket(const FloodSocket &) = delete;
    FloodSocket &operator=(const FloodSocket &) = delete;

    bool valid() const { return fd_ >= 0; }
    void send(const QByteArray &datagram)
    {
        ::sendto(fd_, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&station_), sizeof station_);
        ++sent;
    }
    // Hands every datagram that has come in to the handler; the number handed.
    int poll(const std::function<void(const QByteArray &)> &handle)
    {
        int n = 0;
        char buffer[2 * kDatagramSize];
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0)
                return n;
            ++n;
            ++received;
            handle(QByteArray(buffer, static_cast<int>(got)));
        }
    }

    long sent = 0;
    long received = 0;

private:
    int fd_ = -1;
    sockaddr_in station_{};
};

// Kinds of flood datagram other than the sequenced writes, echo probes and word reads.
enum Junk {
    EchoAnyLength,
    ReadBlockGood,
    ReadBlockBad,
    ReadShortGood,
    ReadShortBad,
    WriteGood,
    WriteBadNumCode,
    WritePastAreaEnd,
    WriteCount210,
    WriteTruncated,
    WriteDataPastSlotEnd,
    WriteIntoQueue,
    EmptyDatagram,
    Oversized,
    RandomBytes,
    UnknownType,
    kJunkKinds
};

class JunkMaker {
public:
    QByteArray make(Junk kind)
    {
        switch (kind) {
        case EchoAnyLength: return withType(Echo, bytes(1 + pick(kDatagramSize)));
        case ReadBlockGood: return StationClient::readBlockRequest(goodReads(ReadBlock), id());
        case ReadBlockBad: return badRead(ReadBlock);
        case ReadShortGood: return StationClient::readShortRequest(goodReads(ReadShort), id());
        case ReadShortBad: return badRead(ReadShort);
        case WriteGood: return StationClient::writeRequest(goodWrites(1 + pick(8)), id());
        case WriteBadNumCode: {
            // The item before the bad one is applied, the rest of the slot never.
            QByteArray w = StationClient::writeRequest(goodWrites(1), id()) + header(numCodes[pick(3)], 0, 4) +
                           i32Bytes(-1) + item(IntVariables, 0, i32Bytes(-1));
            putU16(w, 2, 3);
            return w;
        }
        case WritePastAreaEnd: {
            const AreaWrite past[] = {{IntVariables, kAreaSize[IntVariables] - 2, i32Bytes(-1)},
                                      {Spare24, 0, QByteArray(2, '\x55')},
                                      {IntVariables, 0xFFFFFF, QByteArray(1, '\xff')}};
            return StationClient::writeRequest({goodWrites(1).front(), past[pick(3)]}, id());
        }
        case WriteCount210: {
            // As many items as fit, each putting 0xffff into a sequenced word; none may be applied.
            std::vector<AreaWrite> items;
            for (std::uint32_t k = 0; k < 146; ++k)
                items.push_back({IntVariables, 2 * static_cast<std::uint32_t>(pick(kPoints + 1)), u16Bytes(0xffff)});
            QByteArray w = StationClient::writeRequest(items, id());
            putU16(w, 2, 210 + pick(2) * (65535 - 210));
            return w;
        }
        case WriteTruncated: {
            const QByteArray w = StationClient::writeRequest(goodWrites(1 + pick(4)), id());
            return w.left(1 + pick(w.size() - 1));
        }
        case WriteDataPastSlotEnd:
            // The item's data would run past byte 1471 of the slot.
            return StationClient::writeRequest({{IntVariables, 0, QByteArray(kDatagramSize - 11 + 4, '\xff')}}, id())
                .left(kDatagramSize);
        case WriteIntoQueue: {
            // A write request planted into a later queue slot would be applied in the same take.
            const QByteArray planted = padded(StationClient::writeRequest(
                {{IntVariables, 0, u16Bytes(0xffff)}, {IntVariables, kLastAt, u16Bytes(0xffff)}}));
            return StationClient::writeRequest({{MessageQueue, kTBuffSize * pick(kQueueSlots), planted.left(1400)}},
                                               id());
        }
        case EmptyDatagram: return QByteArray();
        case Oversized: {
            const int size = pick(20) == 0 ? 65507 : kDatagramSize + 1 + pick(8000);
            if (pick(2) == 0) {
                // A write whose item ends exactly at byte 1471; what follows is cut off.
                QByteArray w = StationClient::writeRequest({{RealVariables, 8, bytes(kDatagramSize - 11)}}, id());
                return w + bytes(size - w.size());
            }
            return withType(static_cast<std::uint8_t>(std::vector<int>{1, 3, 4, 0, 9}[pick(5)]), bytes(size));
        }
        case RandomBytes: {
            std::uint8_t type = static_cast<std::uint8_t>(pick(256));
            if (type == WriteRequest)
                type = 0; // random items could write anywhere, the stop byte included
            return withType(type, bytes(1 + pick(kDatagramSize)));
        }
        case UnknownType:
            return withType(static_cast<std::uint8_t>(pick(2) == 0 ? ClearAll : 6 + pick(250)), bytes(1 + pick(64)));
        case kJunkKinds: break;
        }
        return QByteArray();
    }

    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

private:
    std::uint8_t id() { return static_cast<std::uint8_t>(rng_()); }
    QByteArray bytes(int n)
    {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char(rng_());
        return b;
    }
    static QByteArray withType(std::uint8_t type, QByteArray b)
    {
        b[0] = char(type);
        return b;
    }
    static QByteArray header(std::uint8_t numCode, std::uint32_t address, std::uint32_t length)
    {
        QByteArray h(7, '\0');
        h[0] = char(numCode);
        putU24(h, 1, address);
        putU24(h, 4, length);
        return h;
    }
    static QByteArray item(unsigned area, std::uint32_t address, const QByteArray &data)
    {
        return header(static_cast<std::uint8_t>(area + 1), address, static_cast<std::uint32_t>(data.size())) + data;
    }

    // Ranges inside the first 64 KiB of an area, so the pages a read touches stay few.
    AreaRead goodRead(std::uint32_t maxLength)
    {
        const unsigned a = static_cast<unsigned>(pick(kAreaCount));
        const std::uint32_t room = std::min<std::uint32_t>(kAreaSize[a], 65536);
        const std::uint32_t length = 1 + static_cast<std::uint32_t>(pick(static_cast<int>(std::min(room, maxLength))));
        return {a, static_cast<std::uint32_t>(pick(static_cast<int>(room - length + 1))), length};
    }
    std::vector<AreaRead> goodReads(std::uint8_t type)
    {
        std::vector<AreaRead> items;
        const int n = 1 + pick(type == ReadShort ? 40 : 20);
        for (int k = 0; k < n; ++k)
            items.push_back(goodRead(32));
        return items;
    }
    QByteArray badRead(std::uint8_t type)
    {
        std::vector<AreaRead> items = goodReads(type);
        const AreaRead bad[] = {{IntVariables, kAreaSize[IntVariables] - 3, 4},
                                {Spare24, 0, 2},
                                {static_cast<unsigned>(numCodes[pick(3)] - 1), 0, 4},
                                {IntVariables, 0, type == ReadShort ? 0u : 0xFFFFFFu},
                                {0xFFFFFFFFu, 0, 4}}; // NumCode 0
        items.insert(items.begin() + pick(static_cast<int>(items.size())), bad[pick(5)]);
        QByteArray r = type == ReadShort ? StationClient::readShortRequest(items, id())
                                         : StationClient::readBlockRequest(items, id());
        if (pick(4) == 0)
            putU16(r, 2, type == ReadShort ? 294 : 210); // too many items
        return r;
    }
    std::vector<AreaWrite> goodWrites(int n)
    {
        std::vector<AreaWrite> items;
        for (int k = 0; k < n; ++k) {
            const unsigned a = kScratch[pick(sizeof kScratch / sizeof kScratch[0])];
            const int length = 1 + pick(static_cast<int>(std::min<std::uint32_t>(64, kAreaSize[a])));
            items.push_back({a, static_cast<std::uint32_t>(pick(static_cast<int>(kAreaSize[a]) - length + 1)), bytes(length)});
        }
        return items;
    }

    static constexpr std::uint8_t numCodes[3] = {48, 200, 255};
    std::mt19937 rng_{20240607};
};

// Resident and peak resident memory of a process in KiB, or -1.
long statusKb(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(std::strlen(field))).trimmed().split(' ').front().toLong();
    }
    return -1;
}

enum class Outcome : std::uint8_t { Unknown, Queued, Refused };

class ControllerOverload : public testing_support::ControllerFixture {
protected:
    QByteArray echoProbe(int burst, int k) const
    {
        QByteArray e(8, '\0');
        e[0] = char(Echo);
        e[1] = char(burst & 0xff);
        e[2] = char(k);
        putU16(e, 4, static_cast<std::uint32_t>(burst));
        return e + "overload probe";
    }
    QByteArray sequencedWrite(std::int32_t n) const
    {
        const std::uint32_t word = static_cast<std::uint32_t>(n) % kPoints;
        return StationClient::writeRequest(
            {{IntVariables, 2 * word, u16Bytes(static_cast<std::uint32_t>(n))}, {IntVariables, kLastAt, u16Bytes(static_cast<std::uint32_t>(n))}},
            static_cast<std::uint8_t>(n & 0xff));
    }

    // A value of word p (kPoints: the last word) that some sequenced write may have put there.
    bool plausible(std::uint32_t p, std::int32_t v) const
    {
        return v == 0 || (v >= 1 && v <= lastSent && (p == kPoints || static_cast<std::uint32_t>(v) % kPoints == p));
    }

    // A published image of the words: the last word is the largest, and no word goes back.
    void checkImage(const QByteArray &image)
    {
        std::int32_t largest = 0;
        for (std::uint32_t p = 0; p <= kPoints; ++p) {
            const std::int32_t v = u16At(image, 2 * p);
            if (!plausible(p, v)) {
                if (++implausible <= kReported)
                    ADD_FAILURE() << "word " << p << " holds " << v;
                continue;
            }
            if (v < seen[p] && ++wentBack <= kReported)
                ADD_FAILURE() << "word " << p << " went back from " << seen[p] << " to " << v;
            seen[p] = std::max(seen[p], v);
            if (v > 0)
                shown.insert(v);
            if (p < kPoints)
                largest = std::max(largest, v);
        }
        const std::int32_t last = u16At(image, kLastAt);
        if (last != largest && ++lastNotLargest <= kReported)
            ADD_FAILURE() << "last word " << last << ", largest word " << largest;
    }

    // What a read of the words showed, and when the test had it.
    struct Sample {
        qint64 ms;
        int burst;
        std::int32_t sentBefore; // sequenced writes sent when it came in
        std::int32_t cycleMs, cycle;
        std::vector<std::int32_t> words;
    };
    void record(const QByteArray &image, qint64 ms, int burst, const QByteArray &cycle)
    {
        Sample s{ms, burst, lastSent, -1, -1, std::vector<std::int32_t>(kPoints + 1)};
        if (cycle.size() == static_cast<int>(kCycleBytes)) {
            s.cycleMs = u16At(cycle, 0);
            s.cycle = u16At(cycle, 2);
        }
        for (std::uint32_t p = 0; p <= kPoints; ++p)
            s.words[p] = u16At(image, 2 * p);
        samples.push_back(std::move(s));
    }

    // What the reads tell of queued write n that none of them showed.
    std::string story(std::int32_t n, const std::vector<Outcome> &outcome, const std::vector<qint64> &sentMs,
                      const std::vector<qint64> &replyMs) const
    {
        const std::uint32_t p = static_cast<std::uint32_t>(n) % kPoints;
        static const char *const said[] = {"no reply", "queued", "refused"};
        std::ostringstream s;
        auto tell = [&](std::size_t i) {
            const Sample &x = samples[i];
            s << "read " << i << (i + 1 == samples.size() ? " (final)" : "") << " at " << x.ms << " ms in burst "
              << x.burst << ", cycle " << x.cycle << " (" << x.cycleMs << " ms), " << x.sentBefore
              << " sent: word " << p << " = " << x.words[p] << ", last = " << x.words[kPoints] << "; ";
        };
        s << "write " << n << " to word " << p << ": sent at " << sentMs[static_cast<std::size_t>(n)]
          << " ms, queued at " << replyMs[static_cast<std::size_t>(n)] << " ms; ";
        // The take that applied n published a last word of n or more.
        std::size_t after = 0;
        while (after < samples.size() && samples[after].words[kPoints] < n)
            ++after;
        if (after > 0)
            tell(after - 1);
        if (after < samples.size())
            tell(after);
        if (after > 0 && after < samples.size())
            s << "between them " << samples[after].ms - samples[after - 1].ms << " ms, "
              << samples[after].cycle - samples[after - 1].cycle << " cycles; ";
        // A queued write after a refused one found the ring emptied by a take in between.
        s << "ring emptied by a take before writes:";
        std::int32_t refusedBefore = 0;
        const std::int32_t until = std::min<std::int32_t>(lastSent, n + 2 * static_cast<std::int32_t>(kPoints));
        for (std::int32_t m = n + 1; m <= until; ++m) {
            const Outcome o = outcome[static_cast<std::size_t>(m)];
            if (o == Outcome::Refused)
                refusedBefore = m;
            else if (o == Outcome::Queued && refusedBefore != 0) {
                s << " " << m << " (queued at " << replyMs[static_cast<std::size_t>(m)] << " ms)";
                refusedBefore = 0;
            }
        }
        s << "; later writes to word " << p << ":";
        for (std::int32_t m = n + static_cast<std::int32_t>(kPoints), k = 0; m <= lastSent && k < 3;
             m += static_cast<std::int32_t>(kPoints), ++k) {
            std::size_t first = 0;
            while (first < samples.size() && samples[first].words[p] < m)
                ++first;
            s << " " << m << " " << said[static_cast<int>(outcome[static_cast<std::size_t>(m)])] << " sent at "
              << sentMs[static_cast<std::size_t>(m)] << " ms, reply at " << replyMs[static_cast<std::size_t>(m)]
              << " ms";
            if (first < samples.size())
                s << ", word reached it in read " << first;
            s << ";";
        }
        return s.str();
    }

    static constexpr int kReported = 5;
    std::vector<Sample> samples;
    std::int32_t lastSent = 0;
    std::vector<std::int32_t> seen = std::vector<std::int32_t>(kPoints + 1, 0);
    std::set<std::int32_t> shown; // every sequenced value some image showed
    int implausible = 0, wentBack = 0, lastNotLargest = 0;
};

} // namespace

TEST_F(ControllerOverload, KeepsAnsweringAppliesEachWriteOnceInOrderAndStopsCleanly)
{
    // Under the address sanitizer freed blocks wait in a quarantine (256 MB by default) and count as
    // resident; a small one leaves the measure to the station's own memory.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList sanitizer = env.value(QStringLiteral("ASAN_OPTIONS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    sanitizer << QStringLiteral("quarantine_size_mb=1");
    env.insert(QStringLiteral("ASAN_OPTIONS"), sanitizer.join(QLatin1Char(':')));
    process.setProcessEnvironment(env);
    ASSERT_NO_FATAL_FAILURE(start());
    const qint64 pid = process.processId();
    StationClient client(kNode);

    // Start the ring half way round, so that a full ring wraps in its middle; then slow the queue takes
    // down, so that the ring fills and refuses between two takes.
    for (int k = 0; k < kQueueHalf; ++k)
        ASSERT_EQ(client.write({{RealMemory, 0, u16Bytes(static_cast<std::uint32_t>(k))}}), 0) << k;
    unsigned char slow[2];
    le::putU16(slow, kSlowQueueMs);
    const QByteArray slowBytes(reinterpret_cast<const char *>(slow), 2);
    ASSERT_EQ(client.write({{Attributes, kServiceBPeriodAt, slowBytes}}), 0);
    ASSERT_TRUE(waitUntil([&] { return client.readArea(Attributes, kServiceBPeriodAt, 2) == slowBytes; }));

    const long rssBefore = statusKb(pid, "VmRSS:");
    ASSERT_GT(rssBefore, 0);

    const std::uint16_t port = static_cast<std::uint16_t>(65000 + kNode);
    FloodSocket junkSocket(port), seqSocket(port), probeSocket(port), sampleSocket(port);
    ASSERT_TRUE(junkSocket.valid() && seqSocket.valid() && probeSocket.valid() && sampleSocket.valid());
    JunkMaker junk;
    std::vector<long> junkSent(kJunkKinds, 0);
    const int kSeqCount = kBursts * kBurstSize / kSeqEvery;
    std::vector<Outcome> outcome(static_cast<std::size_t>(kSeqCount) + 1, Outcome::Unknown);
    std::vector<qint64> sentMs(static_cast<std::size_t>(kSeqCount) + 1, -1), replyMs(sentMs);
    int echoesPerPhase[kPhases] = {};
    long wrongSize = 0, wrongEcho = 0, strayWriteReply = 0, images = 0;
    long rssAfterFirstPhase = -1;
    std::int32_t windowFirst = 1; // the sequenced writes of the current burst
    int burstNow = 0;
    QElapsedTimer flood;

    const QByteArray sample =
        StationClient::readBlockRequest({{IntVariables, 0, kSeqBytes}, {SystemStatus, kCycleAt, kCycleBytes}}, 0x5a);
    auto sized = [&](const QByteArray &reply) {
        if (reply.size() == static_cast<int>(kDatagramSize))
            return true;
        ++wrongSize;
        return false;
    };
    auto onJunk = [&](const QByteArray &reply) { sized(reply); };
    auto onProbe = [&](const QByteArray &reply) {
        if (!sized(reply))
            return;
        const int burst = static_cast<int>(le::u16(reinterpret_cast<const unsigned char *>(reply.constData()) + 4));
        if (burst < kBursts && reply == padded(echoProbe(burst, reply.at(2))))
            ++echoesPerPhase[burst / (kBursts / kPhases)];
        else
            ++wrongEcho;
    };
    auto onSample = [&](const QByteArray &reply) {
        if (!sized(reply))
            return;
        TBuff r;
        std::memcpy(&r, reply.constData(), sizeof r);
        if (r.msgType != ReadBlock || r.msgId != 0x5a || r.itemCount() != kSeqBytes + kCycleBytes) {
            ADD_FAILURE() << "read of the words answered with type " << int(r.msgType) << " count " << r.itemCount();
            return;
        }
        ++images;
        record(reply.mid(4, kSeqBytes), flood.elapsed(), burstNow, reply.mid(4 + kSeqBytes, kCycleBytes));
        checkImage(reply.mid(4, kSeqBytes));
    };
    auto onSeq = [&](const QByteArray &reply) {
        if (!sized(reply))
            return;
        TBuff r;
        std::memcpy(&r, reply.constData(), sizeof r);
        const std::int32_t result = le::i32(r.payload);
        if (r.msgType != WriteRequest || r.itemCount() != 4 || (result != 0 && result != 1)) {
            ADD_FAILURE() << "write answered with type " << int(r.msgType) << " result " << result;
            return;
        }
        // Replies come in the order of the requests; a burst holds fewer than 256 of them, so the
        // id names the write, and a reply from an earlier burst never passes for one of this burst.
        for (std::int32_t n = windowFirst; n <= lastSent; ++n) {
            if ((n & 0xff) == r.msgId && outcome[static_cast<std::size_t>(n)] == Outcome::Unknown) {
                outcome[static_cast<std::size_t>(n)] = result == 0 ? Outcome::Queued : Outcome::Refused;
                replyMs[static_cast<std::size_t>(n)] = flood.elapsed();
                return;
            }
        }
        ++strayWriteReply;
    };
    // Replies other than images; images keep coming while the words are read on.
    auto pollAll = [&] {
        sampleSocket.poll(onSample);
        return junkSocket.poll(onJunk) + seqSocket.poll(onSeq) + probeSocket.poll(onProbe);
    };
    // The words are read every few milliseconds until the final image, drains and the wait after the
    // flood included: a take may publish after the last read of a burst or of the flood, and the
    // next take, a second later, may already write over what it published.
    QElapsedTimer sinceSample;
    sinceSample.start();
    auto readOn = [&] {
        if (sinceSample.elapsed() >= kSampleEveryMs) {
            sampleSocket.send(sample);
            sinceSample.restart();
        }
        return pollAll();
    };

    flood.start();
    for (int burst = 0; burst < kBursts && process.state() == QProcess::Running; ++burst) {
        windowFirst = lastSent + 1;
        burstNow = burst;
        for (int i = 0; i < kBurstSize; ++i) {
            if (i % kSeqEvery == 0) {
                sentMs[static_cast<std::size_t>(lastSent + 1)] = flood.elapsed();
                seqSocket.send(sequencedWrite(++lastSent));
            } else if (i == 1 || i == 101) {
                probeSocket.send(echoProbe(burst, i));
            } else if (i == 51 || i == 151) {
                sampleSocket.send(sample);
                sinceSample.restart();
            } else {
                const Junk kind = static_cast<Junk>(junk.pick(kJunkKinds));
                ++junkSent[kind];
                junkSocket.send(junk.make(kind));
            }
            pollAll();
        }
        QElapsedTimer drain, quiet;
        drain.start();
        quiet.start();
        while (quiet.elapsed() < kQuietMs && drain.elapsed() < kDrainLimitMs) {
            if (readOn() > 0)
                quiet.restart();
            QCoreApplication::processEvents(); // the controller's console
            QThread::usleep(500);
        }
        if (burst + 1 == kBursts / kPhases)
            rssAfterFirstPhase = statusKb(pid, "VmRSS:");
    }
    const qint64 floodMs = flood.elapsed();
    ASSERT_EQ(process.state(), QProcess::Running) << output().right(2000).toStdString();

    // Echo is answered after the flood, and was answered in every phase of it.
    QByteArray echo("\x04\x07", 2);
    echo += "after the flood";
    EXPECT_TRUE(waitUntil(
        [&] {
            readOn();
            return client.exchange(echo).bytes == padded(echo);
        },
        5000));
    for (int phase = 0; phase < kPhases; ++phase)
        EXPECT_GT(echoesPerPhase[phase], 0) << "phase " << phase;

    // Back to a take in every cycle; once that write is published, every sequenced write before it
    // is applied and published too.
    ASSERT_TRUE(waitUntil([&] {
        readOn();
        return client.write({{Attributes, kServiceBPeriodAt, QByteArray(2, '\0')}}) == 0;
    }));
    ASSERT_TRUE(waitUntil([&] {
        readOn();
        return client.readArea(Attributes, kServiceBPeriodAt, 2) == QByteArray(2, '\0');
    }));
    const QByteArray finalImage = client.readArea(IntVariables, 0, kSeqBytes);
    ASSERT_EQ(finalImage.size(), static_cast<int>(kSeqBytes));
    record(finalImage, flood.elapsed(), kBursts, client.readArea(SystemStatus, kCycleAt, kCycleBytes));
    checkImage(finalImage);

    // Each word holds its latest queued write, or a later one whose reply was lost; never a refused one.
    std::vector<std::int32_t> latestQueued(kPoints + 1, 0);
    long queued = 0, refused = 0, unknown = 0, neverShown = 0;
    for (std::int32_t n = 1; n <= lastSent; ++n) {
        const Outcome o = outcome[static_cast<std::size_t>(n)];
        queued += o == Outcome::Queued;
        refused += o == Outcome::Refused;
        unknown += o == Outcome::Unknown;
        if (o == Outcome::Queued && shown.count(n) == 0)
            ++neverShown;
        if (o == Outcome::Queued) {
            latestQueued[static_cast<std::size_t>(n) % kPoints] = n;
            latestQueued[kPoints] = n;
        }
    }
    for (std::uint32_t p = 0; p <= kPoints; ++p) {
        const std::int32_t v = u16At(finalImage, 2 * p);
        EXPECT_TRUE(v == latestQueued[p] || (v > latestQueued[p] && v <= lastSent &&
                                             outcome[static_cast<std::size_t>(v)] == Outcome::Unknown))
            << "word " << p << " holds " << v << ", its latest queued write is " << latestQueued[p];
    }
    for (std::int32_t v : shown)
        EXPECT_NE(outcome[static_cast<std::size_t>(v)], Outcome::Refused) << "refused write " << v << " was applied";
    // No queued write is lost: a word is written again only in a later take, and reads go on between
    // any two takes, the last ones included.
    EXPECT_EQ(neverShown, 0) << [&] {
        std::ostringstream why;
        int told = 0;
        for (std::int32_t n = 1; n <= lastSent && told < kReported; ++n) {
            if (outcome[static_cast<std::size_t>(n)] == Outcome::Queued && shown.count(n) == 0) {
                ++told;
                why << story(n, outcome, sentMs, replyMs) << "\n";
            }
        }
        return why.str();
    }();
    EXPECT_GT(queued, 0);
    EXPECT_EQ(wrongSize, 0);
    EXPECT_EQ(wrongEcho, 0);

    // Memory: what the first phase touched stays; the rest of the flood adds no more than the bound.
    const long rssAfter = statusKb(pid, "VmRSS:");
    const long peak = statusKb(pid, "VmHWM:");
    EXPECT_LT(rssAfter - rssAfterFirstPhase, kGrowthLimitKb);
    EXPECT_LT(rssAfter - rssBefore, kFirstContactKb + kGrowthLimitKb);

    // The premise's margin: the longest time between two images, against a second between takes.
    qint64 longestGap = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        longestGap = std::max(longestGap, samples[i].ms - samples[i - 1].ms);
    std::printf("flood: longest time between two reads of the words %lld ms\n", static_cast<long long>(longestGap));

    long totalSent = junkSocket.sent + seqSocket.sent + probeSocket.sent + sampleSocket.sent;
    long totalReplies = junkSocket.received + seqSocket.received + probeSocket.received + sampleSocket.received;
    std::printf("flood: %ld datagrams in %lld ms, %ld replies; sequenced writes %d: %ld queued, %ld refused, "
                "%ld without reply, %ld stray replies; %ld images, %ld queued writes never seen in one; echoes per phase",
                totalSent, static_cast<long long>(floodMs), totalReplies, lastSent, queued, refused, unknown,
                strayWriteReply, images, neverShown);
    for (int e : echoesPerPhase)
        std::printf(" %d", e);
    std::printf("\nflood: VmRSS %ld kB before, %ld kB after the first phase, %ld kB after; VmHWM %ld kB\n", rssBefore,
                rssAfterFirstPhase, rssAfter, peak);
    std::printf("flood: junk per kind");
    for (long n : junkSent)
        std::printf(" %ld", n);
    std::printf("\n");

    ASSERT_TRUE(stopWith(SIGTERM));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output().endsWith("\n0")) << output().right(500).toStdString();
    EXPECT_EQ(existingSegments(kNode), 0);
}
