// A client of a node's UDP service for tests: builds requests, sends them to 127.0.0.1 and waits a
// bounded time for the reply, running the calling thread's events meanwhile (so a service in the
// same thread answers). Builders return the datagram, so a test can still bend its bytes.
#pragma once

#include "kestrane.h"

#include <QByteArray>
#include <QUdpSocket>

#include <climits>
#include <cstdint>
#include <vector>

namespace testing_support {

constexpr int kDatagramSize = 1472;

// Items name their area by number; on the wire NumCode is area + 1.
struct AreaWrite {
    unsigned area;
    std::uint32_t address;
    QByteArray data;
};
struct AreaRead {
    unsigned area;
    std::uint32_t address;
    std::uint32_t length; // ReadShort keeps only the low 8 bits
};
struct WordWrite {
    unsigned area;
    std::uint32_t address;
    std::uint16_t value;
};

struct Reply {
    QByteArray bytes; // the whole datagram; empty when none came in time
    quint16 senderPort = 0;

    bool received() const { return !bytes.isEmpty(); }
    std::uint8_t msgType() const;
    std::uint8_t msgId() const;
    std::uint16_t count() const;
    std::int32_t result() const;
    // The count data bytes from byte 4 on (none when count is an error code).
    QByteArray data() const;
};

// Mailbox regions and command codes are the engine's (kestrane.h).
constexpr unsigned kMailboxArea = station::CommandMailbox;
constexpr std::uint32_t kMailboxPayload = mailbox::payload;
constexpr std::uint32_t kMailboxMainList = mailbox::mainListImage;
constexpr std::uint32_t kMailboxElements = mailbox::elementImages;
constexpr std::uint32_t kElementImageSize = mailbox::imageSize;

class StationClient {
public:
    static constexpr int kNoReply = INT_MIN;

    explicit StationClient(unsigned node, int timeoutMs = 3000);
    quint16 servicePort() const { return port_; }

    // Sends one datagram and waits for one reply; replies left over from earlier requests are dropped.
    Reply exchange(const QByteArray &datagram);

    static QByteArray writeRequest(const std::vector<AreaWrite> &items, std::uint8_t msgId = 0);
    static QByteArray readBlockRequest(const std::vector<AreaRead> &items, std::uint8_t msgId = 0);
    static QByteArray readShortRequest(const std::vector<AreaRead> &items, std::uint8_t msgId = 0);

    // The result of the reply (0 queued, 1 queue full, -1 no queue), or kNoReply.
    int write(const std::vector<AreaWrite> &items);
    // Any number of bytes, split over as many write requests as it takes; the first result that
    // is not 0, else 0.
    int writeArea(unsigned area, std::uint32_t address, const QByteArray &bytes);
    // Reads through ReadBlock in as many requests as it takes; empty when a reply is missing or short.
    QByteArray readArea(unsigned area, std::uint32_t address, std::uint32_t length);
    // The cycle counter that each engine cycle writes into SystemStatus; -1 without an answer.
    int cycleCounter();

    // Download commands: the payload is queued first, the command word and argument last, so the
    // engine finds them together. Results as writeArea.
    int mailboxCommand(std::uint16_t command, std::uint16_t argument = 0);
    // Commands 1 to 3 with a 620-byte ProgramRecord image and, for 2 and 3, the element images.
    int downloadProgram(std::uint16_t command, std::uint16_t program, const QByteArray &programImage,
                        const QByteArray &elementImages = {});
    // Commands 7 and 8 with a 620-byte TaskRecord image.
    int downloadTask(std::uint16_t command, std::uint16_t task, const QByteArray &taskImage);
    // Command 9: the task image (used when the task number is valid) and the 512-byte main list.
    int downloadMainList(std::uint16_t task, const QByteArray &taskImage, const QByteArray &mainListImage);
    int stopPrograms(const std::vector<std::uint16_t> &programs);
    int startPrograms(const std::vector<std::uint16_t> &programs);
    int writeWords(const std::vector<WordWrite> &entries);
    // The published command word, or -1 without reply.
    int mailboxWord();

private:
    int programList(std::uint16_t command, const std::vector<std::uint16_t> &programs);

    QUdpSocket socket_;
    quint16 port_;
    int timeoutMs_;
};

} // namespace testing_support
