// ReadBlock round trips on 127.0.0.1 to the node's service (its own thread and event loop, as in
// the station) against a minimal raw-socket UDP echo server measured in the same run, with the
// same 1472-byte request datagram and 1472-byte replies.
#include "benchnodes.h"
#include "pelmora.h"
#include "stationclient.h"
#include "wendrix.h"

#include <QEventLoop>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace station;

namespace {

constexpr int kDatagram = 1472;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Sends and receives whole datagrams; a reply that does not come within a second is an error.
class Client {
public:
    explicit Client(quint16 port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)), to_(loopback(port))
    {
        timeval tv{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { close(fd_); }
    // The reply's length, or -1 when none came.
    ssize_t roundTrip(const char *request, char *reply, std::size_t room)
    {
        if (sendto(fd_, request, kDatagram, 0, reinterpret_cast<const sockaddr *>(&to_), sizeof to_) != kDatagram)
            return -1;
        return recv(fd_, reply, room, 0);
    }

private:
    int fd_;
    sockaddr_in to_;
};

class EchoServer {
public:
    EchoServer() : fd_(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("echo server: no socket");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    quint16 port() const { return port_; }

private:
    void serve()
    {
        char buffer[kDatagram];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n > 0)
                sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    int fd_;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr std::uint32_t kItemBytes = 1400;

// What the read finds in RealVariables: no two neighbouring bytes alike, nothing zero.
QByteArray pattern()
{
    QByteArray p(kItemBytes, '\0');
    for (int i = 0; i < p.size(); ++i)
        p[i] = static_cast<char>(1 + (i * 7) % 251);
    return p;
}

// The node's segments and its service on a thread of its own, serving until the bench ends.
class ServiceNode {
public:
    ServiceNode() : creator_(benchnodes::kReadBlock)
    {
        if (creator_.CreatAllSharedMemory() != 0)
            throw std::runtime_error("segments of the bench node exist already");
        const QByteArray bytes = pattern();
        if (shm::write(creator_.dataAreas[RealVariables], 0, kItemBytes,
                       reinterpret_cast<const unsigned char *>(bytes.constData())) != shm::Ok)
            throw std::runtime_error("bench node: RealVariables not written");
        std::atomic<bool> ready{false};
        thread_ = QThread::create([&ready] {
            Wendrix service(benchnodes::kReadBlock);
            service.openListeningPort();
            ready = true;
            QEventLoop loop;
            loop.exec();
        });
        thread_->start();
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServiceNode()
    {
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
    quint16 port() const { return static_cast<quint16>(65000 + benchnodes::kReadBlock); }

private:
    Pelmora creator_;
    QThread *thread_ = nullptr;
};

// One ReadBlock item of 1400 bytes of RealVariables, padded to a whole datagram.
QByteArray readRequest()
{
    QByteArray r = testing_support::StationClient::readBlockRequest({{RealVariables, 0, kItemBytes}}, 1);
    r.append(QByteArray(kDatagram - r.size(), '\0'));
    return r;
}

// The service's answer: ReadBlock, the request's id, the byte count, the area's bytes, zeros.
QByteArray readReply()
{
    QByteArray r(4, '\0');
    r[0] = static_cast<char>(ReadBlock);
    r[1] = 1;
    r[2] = static_cast<char>(kItemBytes & 0xff);
    r[3] = static_cast<char>(kItemBytes >> 8);
    r += pattern();
    r.append(QByteArray(kDatagram - r.size(), '\0'));
    return r;
}

// Only a reply equal to the expected one counts as a served request: an error answer of full
// length is not one.
void roundTrips(benchmark::State &state, quint16 port, const QByteArray &expected)
{
    Client client(port);
    const QByteArray request = readRequest();
    char reply[2 * kDatagram];
    std::vector<double> rtt;
    rtt.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const ssize_t got = client.roundTrip(request.constData(), reply, sizeof reply);
        if (got < 0) {
            state.SkipWithError("no reply");
            break;
        }
        if (got != expected.size() || std::memcmp(reply, expected.constData(), static_cast<std::size_t>(got)) != 0) {
            const auto *b = reinterpret_cast<const unsigned char *>(reply);
            const std::string what = "wrong reply: " + std::to_string(got) + " bytes, type " +
                                     std::to_string(got > 0 ? b[0] : -1) + ", count " +
                                     std::to_string(got >= 4 ? b[2] | b[3] << 8 : -1);
            state.SkipWithError(what.c_str());
            break;
        }
        rtt.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (rtt.empty())
        return;
    std::nth_element(rtt.begin(), rtt.begin() + rtt.size() / 2, rtt.end());
    state.counters["median_us"] = rtt[rtt.size() / 2];
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(rtt.size()), benchmark::Counter::kIsRate);
}

std::unique_ptr<ServiceNode> serviceNode;
std::unique_ptr<EchoServer> echoServer;

void BM_ReadBlockService(benchmark::State &state)
{
    if (!serviceNode)
        serviceNode = std::make_unique<ServiceNode>();
    roundTrips(state, serviceNode->port(), readReply());
}

void BM_ReadBlockEcho(benchmark::State &state)
{
    if (!echoServer)
        echoServer = std::make_unique<EchoServer>();
    roundTrips(state, echoServer->port(), readRequest());
}

} // namespace

// The service's thread and segments end while the application object still exists.
void stopReadBlockServers()
{
    serviceNode.reset();
    echoServer.reset();
}

BENCHMARK(BM_ReadBlockService)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ReadBlockEcho)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
