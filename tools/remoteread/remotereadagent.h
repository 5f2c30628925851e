// The remote-read agent of one node: serves what the remote read blocks leave in the node's
// ChannelRequests by reading the named station over UDP (a ReadBlock of the request's one item) and
// answers in ChannelReplies. One event loop, one socket per channel, nothing waits on a station.
#pragma once

#include "pelmora.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

class QUdpSocket;
struct shmid_ds;

class RemoteReadAgent : public QObject {
    Q_OBJECT
public:
    struct Options {
        unsigned node = 1;
        std::uint16_t port = 0;   // when not 0: every read goes to this port instead of the request's
        int pollMs = 20;          // how often the slots are looked at
        int periodMs = 100;       // a channel's station is read at most this often
        int timeoutMs = 1000;     // an unanswered read is given up after this and sent again
        int attachRetryMs = 1000; // first wait after a failed attach; doubles up to 32 times that
    };

    // What a request slot asks for; only the first kRequestBytes bytes of a slot mean anything.
    static constexpr unsigned kRequestBytes = 14;
    struct Request {
        std::uint32_t address; // IPv4, first address byte highest
        std::uint16_t port;
        unsigned area;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // False for a slot that cannot be served: another channel's number, no area, a length the
    // reply cannot carry, or an address or port that no answer can come from.
    static bool parse(const unsigned char *slot, unsigned channel, std::uint16_t portOverride, Request *request);

    explicit RemoteReadAgent(const Options &options, QObject *parent = nullptr);
    ~RemoteReadAgent() override;

    // Starts the periodic poll; the channel areas are attached by the first poll that finds the node
    // up and let go by the first that finds it stopped.
    void start();
    // One look at the slots: attach when needed, start the reads that are due, give up the late
    // ones and put back replies that another writer overwrote.
    void poll();
    bool attached() const;

private:
    struct Channel {
        QUdpSocket *socket = nullptr;
        bool known = false; // request holds the last request seen in the slot
        unsigned char request[kRequestBytes] = {};
        bool valid = false;
        Request target{};
        bool pending = false;
        bool sent = false;
        std::uint8_t msgId = 0;
        qint64 sentAt = 0;
        bool sendFailureLogged = false;
    };

    // A segment as its key file gave it when last looked up.
    struct Found {
        QByteArray keyFile;
        key_t key = -1;
        int id = -1;
        // By the key its key file gives now; false when no segment is under it.
        bool lookUp();
        // Whether that very segment is still there, with ds its state.
        bool there(shmid_ds *ds) const;
        // Whether its key file gives another segment now.
        bool replaced() const;
    };

    bool nodeUp() const;
    bool attach();
    void release();
    void serve(qint64 now);
    void send(unsigned channel, qint64 now);
    void receive(unsigned channel);
    void keepReplies();
    std::size_t slotOffset(unsigned channel) const;
    unsigned char *wanted(unsigned channel);

    Options options_;
    std::unique_ptr<Pelmora> view_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 nextAttach_ = 0;
    int attachDelay_ = 0;
    bool waitingLogged_ = false;
    // The node's SaveControl, then the channel areas.
    std::array<Found, 3> found_;
    std::array<Channel, station::kChannelSlots> channels_;
    // Snapshots of the two areas and the reply each served channel should show.
    std::vector<unsigned char> requests_;
    std::vector<unsigned char> replies_;
    std::vector<unsigned char> wanted_;
};
