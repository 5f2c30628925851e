// The remote-read agent on 127.0.0.1: two nodes with engines and services, where a running remote
// read block of one node copies areas of the other; the agent against stations that stay silent,
// answer wrongly or answer late; malformed slots; and the program itself.
#include "blockbench.h"
#include "childprogram.h"
#include "consolepipe.h"
#include "controlprogram.h"
#include "enginerig.h"
#include "remotereadagent.h"
#include "segments.h"
#include "testnodes.h"
#include "wendrix.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace station;
using testing_support::ConsolePipe;
using testing_support::existingSegments;

namespace {

constexpr unsigned kReadRemoteArea = 292;

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the thread's events until done() holds or boundMs have passed; returns done().
template <typename Done>
bool waitUntil(Done done, int boundMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boundMs)
            return false;
        runEvents(5);
    }
    return true;
}

QByteArray pattern(int length, int seed)
{
    QByteArray b(length, '\0');
    for (int i = 0; i < length; ++i)
        b[i] = char((i * 7 + seed * 13 + 1) & 0xff);
    return b;
}

// The 14 meaningful bytes of a request slot, as the block lays them.
QByteArray requestBytes(unsigned channel, const unsigned char address[4], quint16 port, unsigned area,
                        std::uint32_t offset, std::uint32_t length)
{
    QByteArray b(RemoteReadAgent::kRequestBytes, '\0');
    auto *p = reinterpret_cast<unsigned char *>(b.data());
    std::memcpy(p, address, 4);
    le::putU16(p + 4, port);
    p[6] = static_cast<unsigned char>(channel);
    p[7] = static_cast<unsigned char>(area + 1);
    p[8] = static_cast<unsigned char>(offset >> 16);
    le::putU16(p + 9, static_cast<std::uint16_t>(offset));
    p[11] = static_cast<unsigned char>(length >> 16);
    le::putU16(p + 12, static_cast<std::uint16_t>(length));
    return b;
}
const unsigned char kLoopback[4] = {127, 0, 0, 1};

// A node's segments as its creator view makes them, seen from outside the engine.
class Segments {
public:
    explicit Segments(unsigned node) : view(node)
    {
        if (view.CreatAllSharedMemory() != 0)
            throw std::runtime_error("segments of the test node exist already");
    }
    QByteArray read(unsigned area, std::size_t offset, std::size_t length)
    {
        QByteArray b(static_cast<int>(length), '\0');
        shm::read(view.dataAreas[area], offset, length, b.data());
        return b;
    }
    void write(unsigned area, std::size_t offset, const QByteArray &bytes)
    {
        shm::write(view.dataAreas[area], offset, static_cast<std::size_t>(bytes.size()), bytes.constData());
    }
    // A request slot as the engine's Q publishes it: the 14 bytes, then zeros.
    void request(unsigned channel, const QByteArray &bytes)
    {
        QByteArray slot = bytes;
        slot.append(QByteArray(static_cast<int>(kChannelSlotSize) - slot.size(), '\0'));
        write(ChannelRequests, (channel - 1) * kChannelSlotSize, slot);
    }
    QByteArray reply(unsigned channel) { return read(ChannelReplies, (channel - 1) * kChannelSlotSize, kChannelSlotSize); }

    Pelmora view;
};

// A reply slot holding data for the channel.
QByteArray replySlot(unsigned channel, const QByteArray &data)
{
    QByteArray slot(static_cast<int>(kChannelSlotSize), '\0');
    slot[0] = char(channel);
    slot.replace(1, data.size(), data);
    return slot;
}
const QByteArray kNoReply(static_cast<int>(kChannelSlotSize), '\0');

// A station that the test answers for by hand.
class FakeStation {
public:
    explicit FakeStation(quint16 port)
    {
        if (!socket.bind(QHostAddress(QHostAddress::LocalHost), port))
            throw std::runtime_error("fake station port taken");
    }
    // Collects what has arrived; the latest read that satisfies want, waiting a bounded time.
    template <typename Want>
    bool waitForRead(Want want, QNetworkDatagram *out, int boundMs = 10000)
    {
        return waitUntil(
            [&] {
                collect();
                for (auto it = received.rbegin(); it != received.rend(); ++it)
                    if (want(*it)) {
                        *out = *it;
                        return true;
                    }
                return false;
            },
            boundMs);
    }
    void collect()
    {
        while (socket.hasPendingDatagrams())
            received.push_back(socket.receiveDatagram());
    }
    // Answers a read: msgType, msgId, count and data as given, from this station or another socket.
    static void answer(QUdpSocket &from, const QNetworkDatagram &read, std::uint8_t msgType, std::uint8_t msgId,
                       std::uint16_t count, const QByteArray &data, int size = 1472)
    {
        QByteArray b(size, '\0');
        b[0] = char(msgType);
        b[1] = char(msgId);
        le::putU16(reinterpret_cast<unsigned char *>(b.data()) + 2, count);
        b.replace(4, std::min(data.size(), size - 4), data.left(size - 4));
        from.writeDatagram(b, read.senderAddress(), static_cast<quint16>(read.senderPort()));
    }
    void answer(const QNetworkDatagram &read, const QByteArray &data)
    {
        answer(socket, read, ReadBlock, msgId(read), static_cast<std::uint16_t>(data.size()), data);
    }
    static std::uint8_t msgId(const QNetworkDatagram &d) { return static_cast<std::uint8_t>(d.data().at(1)); }
    // The item of a read, as the request slot's bytes 7..13 hold it.
    static QByteArray item(const QNetworkDatagram &d) { return d.data().mid(4, 7); }

    QUdpSocket socket;
    std::vector<QNetworkDatagram> received;
};

// One node as the supervisor builds it, with the station's plug-ins, driven from the test's thread.
class Station {
public:
    explicit Station(unsigned node) : rig(node)
    {
        QFile::link(QStringLiteral(STATION_DIR "/VamFunc"), rig.programDir() + QStringLiteral("/VamFunc"));
        rig.start();
        service = std::make_unique<Wendrix>(node);
        service->openListeningPort();
    }
    ~Station() { service.reset(); }
    void cycle()
    {
        rig.engine().CalcFunNo = 0;
        rig.services();
    }
    EngineRig rig;
    std::unique_ptr<Wendrix> service;
};

} // namespace

TEST(RemoteReadEndToEnd, ValuesWrittenIntoOneNodeAppearInTheOther)
{
    const unsigned nodeA = testnodes::kRemoteRead, nodeB = testnodes::kRemoteRead + 1;
    {
        Station a(nodeA), b(nodeB);
        BlockBench bench(a.rig.engine());
        ASSERT_NE(a.rig.engine().functionSlots[kReadRemoteArea - 1].entry, nullptr);
        // Element 1 reads four reals of B from point 5 into A's RealMemory on channel 3; element 3
        // reads two integers of B into A's RealVariables from point 10 on channel 4.
        auto lay = [&](unsigned head, const std::vector<double> &inputs) {
            Element e = bench.element(head, kReadRemoteArea, 2);
            for (int k = 1; k <= 11; ++k)
                e.set(k, inputs[k - 1]);
            return e;
        };
        Element reals = lay(1, {1, 127, 0, 0, 1, 13, 5, 11, 1, 4, 3});
        Element ints = lay(3, {1, 127, 0, 0, 1, 14, 1, 13, 10, 2, 4});
        ControlProgram(a.rig.engine()).mainList({1}).task(1, {1}).program(1, {1, 3});

        // The block names port 65002; node B listens on 65000 + its number.
        RemoteReadAgent::Options options;
        options.node = nodeA;
        options.port = static_cast<std::uint16_t>(65000 + nodeB);
        options.pollMs = 10;
        options.periodMs = 20;
        RemoteReadAgent agent(options);
        agent.start();

        auto showB = [&](const std::vector<float> &reals4, std::uint32_t int1, std::uint32_t int2) {
            for (unsigned i = 0; i < 4; ++i)
                le::putF32(b.rig.area(RealVariables) + (4 + i) * 4, reals4[i]);
            le::putU32(b.rig.area(IntVariables), int1);
            le::putU32(b.rig.area(IntVariables) + 4, int2);
        };
        auto arrived = [&](const std::vector<float> &reals4, float f1, float f2) {
            return waitUntil([&] {
                a.cycle();
                b.cycle();
                runEvents(10);
                for (unsigned i = 0; i < 4; ++i)
                    if (bench.real(RealMemory, 1 + i) != reals4[i])
                        return false;
                return bench.real(RealVariables, 10) == f1 && bench.real(RealVariables, 11) == f2;
            });
        };

        showB({1.5f, -2.25f, 3e5f, 7.0f}, 16777217u, 123456u);
        ASSERT_TRUE(arrived({1.5f, -2.25f, 3e5f, 7.0f}, 16777216.0f, 123456.0f));
        EXPECT_GE(reals.out(1), 1.0);
        EXPECT_GE(ints.out(1), 1.0);
        EXPECT_EQ(reals.out(3), 0.0);
        EXPECT_EQ(ints.out(3), 0.0);

        showB({-1.0f, 0.0f, 42.0f, 1e-3f}, 0xFFFFFFFFu, 9u);
        EXPECT_TRUE(arrived({-1.0f, 0.0f, 42.0f, 1e-3f}, 4294967296.0f, 9.0f));

        // The block is pointed at another run of B's points while everything runs.
        for (unsigned i = 0; i < 4; ++i)
            le::putF32(b.rig.area(RealVariables) + (20 + i) * 4, 100.0f + i);
        reals.set(7, 21);
        EXPECT_TRUE(arrived({100.0f, 101.0f, 102.0f, 103.0f}, 4294967296.0f, 9.0f));
    }
    EXPECT_EQ(existingSegments(nodeA), 0);
    EXPECT_EQ(existingSegments(nodeB), 0);
}

TEST(RemoteReadAgent, ReadsOnlyAddressesThatCanAnswer)
{
    struct Case {
        unsigned char address[4];
        std::uint16_t portOverride;
        bool served;
    };
    const Case cases[] = {
        {{127, 0, 0, 1}, 0, true},      {{10, 0, 0, 7}, 0, true},         {{223, 255, 255, 255}, 0, true},
        {{0, 0, 0, 0}, 0, false},       {{255, 255, 255, 255}, 0, false}, {{224, 0, 0, 1}, 0, false},
        {{239, 255, 255, 255}, 0, false}, {{192, 168, 1, 20}, 65251, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.address[0]) << "." << int(c.address[3]) << " port " << c.portOverride);
        const QByteArray slot = requestBytes(5, c.address, 65002, RealVariables, 79996, 1436);
        RemoteReadAgent::Request r{};
        EXPECT_EQ(RemoteReadAgent::parse(reinterpret_cast<const unsigned char *>(slot.constData()), 5, c.portOverride, &r),
                  c.served);
        if (c.served) {
            EXPECT_EQ(r.address, std::uint32_t{c.address[0]} << 24 | std::uint32_t{c.address[1]} << 16 |
                                     std::uint32_t{c.address[2]} << 8 | c.address[3]);
            EXPECT_EQ(r.port, c.portOverride != 0 ? c.portOverride : 65002);
            EXPECT_EQ(r.area, RealVariables);
            EXPECT_EQ(r.offset, 79996u);
            EXPECT_EQ(r.length, 1436u);
        }
    }
}

TEST(RemoteReadAgent, ChannelsAreServedSideBySideWhileAStationStaysSilent)
{
    const unsigned node = testnodes::kRemoteRead + 2, nodeB = testnodes::kRemoteRead + 3;
    {
        Segments segments(node);
        Segments segmentsB(nodeB);
        Wendrix stationB(nodeB);
        stationB.openListeningPort();
        FakeStation silent(static_cast<quint16>(65000 + node));
        segmentsB.write(RealVariables, 0, pattern(16, 1));

        RemoteReadAgent::Options options;
        options.node = node;
        options.pollMs = 10;
        options.periodMs = 30;
        options.timeoutMs = 200;
        RemoteReadAgent agent(options);
        segments.request(1, requestBytes(1, kLoopback, static_cast<quint16>(65000 + node), RealVariables, 0, 16));
        segments.request(2, requestBytes(2, kLoopback, static_cast<quint16>(65000 + nodeB), RealVariables, 0, 16));
        agent.start();
        ASSERT_TRUE(agent.attached());

        ASSERT_TRUE(waitUntil([&] { return segments.reply(2) == replySlot(2, pattern(16, 1)); }));
        // The silent station is asked again after each timeout, with a new message id every time,
        // while channel 2 goes on being read.
        QNetworkDatagram third;
        ASSERT_TRUE(silent.waitForRead([&](const QNetworkDatagram &) { return silent.received.size() >= 3; }, &third));
        for (const QNetworkDatagram &d : silent.received) {
            EXPECT_EQ(d.data().size(), 11);
            EXPECT_EQ(d.data().at(0), ReadBlock);
            EXPECT_EQ(le::u16(reinterpret_cast<const unsigned char *>(d.data().constData()) + 2), 1);
            EXPECT_EQ(FakeStation::item(d), requestBytes(1, kLoopback, 0, RealVariables, 0, 16).mid(7));
        }
        EXPECT_NE(FakeStation::msgId(silent.received[0]), FakeStation::msgId(silent.received[1]));
        EXPECT_EQ(segments.reply(1), kNoReply);
        segmentsB.write(RealVariables, 0, pattern(16, 2));
        EXPECT_TRUE(waitUntil([&] { return segments.reply(2) == replySlot(2, pattern(16, 2)); }));

        // The engine's publication can put an older reply back; the agent rewrites the served one.
        segments.write(ChannelReplies, kChannelSlotSize, replySlot(2, pattern(16, 9)));
        EXPECT_TRUE(waitUntil([&] { return segments.reply(2) == replySlot(2, pattern(16, 2)); }));
    }
    EXPECT_EQ(existingSegments(node), 0);
    EXPECT_EQ(existingSegments(nodeB), 0);
}

TEST(RemoteReadAgent, TakesOnlyTheNamedStationsAnswerToTheCurrentRequest)
{
    const unsigned node = testnodes::kRemoteRead + 4;
    const auto port = static_cast<quint16>(65000 + node);
    {
        auto segments = std::make_unique<Segments>(node);
        FakeStation station(port);
        QUdpSocket stranger;
        ASSERT_TRUE(stranger.bind(QHostAddress(QHostAddress::LocalHost), 0));
        // Replies left from an earlier run of the agent.
        segments->write(ChannelReplies, 0, QByteArray(static_cast<int>(kChannelSlots * kChannelSlotSize), '\x77'));

        // Slots that cannot be served; each names this station where it names one at all.
        const unsigned char zero[4] = {0, 0, 0, 0}, broadcast[4] = {255, 255, 255, 255}, multicast[4] = {224, 0, 0, 1};
        struct Bad {
            const char *what;
            QByteArray bytes;
        };
        const Bad bad[] = {
            {"another channel's number", requestBytes(9, kLoopback, port, IntVariables, 0, 8)},
            {"no area", requestBytes(2, kLoopback, port, 0, 0, 8).replace(7, 1, QByteArray(1, '\0'))},
            {"area past the table", requestBytes(3, kLoopback, port, 47, 0, 8)},
            {"no length", requestBytes(4, kLoopback, port, IntVariables, 0, 0)},
            {"longer than a reply", requestBytes(5, kLoopback, port, IntVariables, 0, 1469)},
            {"unspecified address", requestBytes(6, zero, port, IntVariables, 0, 8)},
            {"broadcast address", requestBytes(7, broadcast, port, IntVariables, 0, 8)},
            {"multicast address", requestBytes(8, multicast, port, IntVariables, 0, 8)},
            {"port 0", requestBytes(9, kLoopback, 0, IntVariables, 0, 8)},
            {"all bytes set", QByteArray(static_cast<int>(kChannelSlotSize), '\xff')},
        };
        for (unsigned c = 1; c <= 10; ++c)
            segments->request(c, bad[c - 1].bytes);
        const unsigned ch = 12;
        segments->request(ch, requestBytes(ch, kLoopback, port, IntVariables, 4, 8));

        RemoteReadAgent::Options options;
        options.node = node;
        options.pollMs = 10;
        options.periodMs = 30;
        options.timeoutMs = 60000; // one read stays outstanding for the whole test
        RemoteReadAgent agent(options);
        agent.start();

        QNetworkDatagram read;
        ASSERT_TRUE(station.waitForRead([](const QNetworkDatagram &) { return true; }, &read));
        runEvents(100);
        station.collect();
        ASSERT_EQ(station.received.size(), 1u); // nothing from the malformed slots, no second read
        EXPECT_EQ(FakeStation::item(read), requestBytes(ch, kLoopback, port, IntVariables, 4, 8).mid(7));
        for (unsigned c = 1; c <= 10; ++c)
            EXPECT_EQ(segments->reply(c), kNoReply) << bad[c - 1].what; // asked, so the old reply went
        EXPECT_EQ(segments->reply(11), QByteArray(static_cast<int>(kChannelSlotSize), '\x77')); // never asked
        EXPECT_EQ(segments->reply(ch), kNoReply);

        // Wrong answers: from another port, another id, another type, another length, cut short.
        const std::uint8_t id = FakeStation::msgId(read);
        FakeStation::answer(stranger, read, ReadBlock, id, 8, pattern(8, 3));
        FakeStation::answer(station.socket, read, ReadBlock, static_cast<std::uint8_t>(id + 1), 8, pattern(8, 3));
        FakeStation::answer(station.socket, read, ReadShort, id, 8, pattern(8, 3));
        FakeStation::answer(station.socket, read, ReadBlock, id, 7, pattern(8, 3));
        FakeStation::answer(station.socket, read, ReadBlock, id, 8, pattern(8, 3), 8);
        runEvents(150);
        EXPECT_EQ(segments->reply(ch), kNoReply);

        station.answer(read, pattern(8, 4));
        ASSERT_TRUE(waitUntil([&] { return segments->reply(ch) == replySlot(ch, pattern(8, 4)); }));

        // The request changes: the reply goes at once, a late answer to the old request is not
        // taken, and only the answer to the new one is.
        segments->request(ch, requestBytes(ch, kLoopback, port, IntVariables, 12, 8));
        ASSERT_TRUE(waitUntil([&] { return segments->reply(ch) == kNoReply; }));
        QNetworkDatagram old;
        ASSERT_TRUE(station.waitForRead([&](const QNetworkDatagram &d) { return FakeStation::item(d).at(2) == 4; }, &old));
        QNetworkDatagram fresh;
        ASSERT_TRUE(station.waitForRead([&](const QNetworkDatagram &d) { return FakeStation::item(d).at(2) == 12; }, &fresh));
        station.answer(old, pattern(8, 5));
        runEvents(150);
        EXPECT_EQ(segments->reply(ch), kNoReply);
        station.answer(fresh, pattern(8, 6));
        ASSERT_TRUE(waitUntil([&] { return segments->reply(ch) == replySlot(ch, pattern(8, 6)); }));

        // A cycle without the block leaves the slot empty: the reply stays for when it returns.
        segments->request(ch, QByteArray());
        runEvents(150);
        EXPECT_EQ(segments->reply(ch), replySlot(ch, pattern(8, 6)));

        // The controller stops: the agent lets the channel areas go with it, so a new start creates
        // every segment afresh (Segments throws otherwise), and the agent serves the new ones.
        segments.reset();
        ASSERT_TRUE(waitUntil([&] { return existingSegments(node) == 0; }));
        segments = std::make_unique<Segments>(node);
        segments->request(ch, requestBytes(ch, kLoopback, port, IntVariables, 0, 4));
        QNetworkDatagram again;
        ASSERT_TRUE(station.waitForRead([&](const QNetworkDatagram &d) { return FakeStation::item(d).at(2) == 0; }, &again));
        station.answer(again, pattern(4, 7));
        EXPECT_TRUE(waitUntil([&] { return segments->reply(ch) == replySlot(ch, pattern(4, 7)); }));
    }
    EXPECT_EQ(existingSegments(node), 0);
}

TEST(RemoteReadProgram, ServesANodeThatAppearsAfterItStarted)
{
    const QString program = QStringLiteral(STATION_DIR "/remoteread");
    {
        QProcess usage;
        testing_support::startProgram(usage, program);
        ASSERT_TRUE(usage.waitForFinished(10000));
        EXPECT_EQ(usage.exitCode(), 2);
        testing_support::startProgram(usage, program, {QStringLiteral("7"), QStringLiteral("--port"), QStringLiteral("0")});
        ASSERT_TRUE(usage.waitForFinished(10000));
        EXPECT_EQ(usage.exitCode(), 2);
    }

    const unsigned node = testnodes::kRemoteRead + 5;
    const auto port = static_cast<quint16>(65000 + node);
    {
        FakeStation station(port);
        // Its console closes while it waits: the log line on the node's arrival must not end it.
        ConsolePipe console;
        ASSERT_TRUE(console.valid());
        QProcess agent;
        agent.setStandardOutputFile(console.path());
        agent.setStandardErrorFile(console.path());
        testing_support::startProgram(agent, program, {QString::number(node), QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(agent.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return console.read().contains("waiting for node"); }))
            << console.read().toStdString();
        console.closeReader();
        {
            Segments segments(node);
            segments.request(1, requestBytes(1, kLoopback, 65002, BoolVariables, 0, 5));
            QNetworkDatagram read;
            const bool asked = station.waitForRead([](const QNetworkDatagram &) { return true; }, &read, 20000);
            if (asked) {
                station.answer(read, pattern(5, 8));
                EXPECT_TRUE(waitUntil([&] { return segments.reply(1) == replySlot(1, pattern(5, 8)); }));
            }
            EXPECT_EQ(agent.state(), QProcess::Running) << "ended with exit code " << agent.exitCode();
            if (agent.state() != QProcess::NotRunning) {
                agent.kill();
                EXPECT_TRUE(agent.waitForFinished(10000));
            }
            EXPECT_TRUE(asked);
        }
        EXPECT_EQ(existingSegments(node), 0);
    }
}
