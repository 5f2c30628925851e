// A node's network data service: one UDP port on which a client reads data areas, queues write
// requests for the engine and checks the link. Lives and works on the main thread.
#pragma once

#include "pelmora.h"
#include "tbuff.h"

#include <QHostAddress>
#include <QObject>

#include <csignal>
#include <cstdint>

class QUdpSocket;

class Wendrix : public QObject {
    Q_OBJECT
public:
    explicit Wendrix(unsigned int nodeNo, QObject *parent = nullptr);
    ~Wendrix() override;

    void openListeningPort();

    // From a stop on, no write is acknowledged: the engine's last take of the queue may come at any
    // moment, and a write it does not find would be acknowledged and lost. Process-wide, and safe
    // to call from a signal handler on the thread that runs the services (the board has no
    // lock-free atomics: a plain sig_atomic_t is what a handler may set).
    static void refuseWrites() { writesRefused_ = 1; }

    // Everything one datagram of `length` bytes causes, without the socket: the reply is built
    // in `reply`; false when the datagram gets no reply (failed read or empty datagram).
    bool Answer(const char *datagram, qint64 length, TBuff *reply);

    void WriteData(int *result, char *datagram, int slot);
    void WriteToPart(char *datagram);
    void SendData(mypara *received);
    void CpyDataM(TBuff request, TBuff *reply);
    void CpyDataP(TBuff request, TBuff *reply);

public slots:
    void ListeningPort();

public:
    std::uint32_t nodeNo;
    Pelmora *view;
    QUdpSocket *socket = nullptr;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    int ringIndex;

private:
    static volatile std::sig_atomic_t writesRefused_;

    void BuildReadReply(const TBuff &request, TBuff *reply);
    void Reply(const TBuff &reply);
};
