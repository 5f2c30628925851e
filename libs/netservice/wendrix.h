// A node's network data service: one UDP port on which a client reads data areas, queues write
// requests for the engine and checks the link. Lives and works on the main thread.
#pragma once

#include "pelmora.h"
#include "tbuff.h"

#include <QHostAddress>
#include <QObject>

#include <cstdint>

class QUdpSocket;

class Wendrix : public QObject {
    Q_OBJECT
public:
    explicit Wendrix(unsigned int nodeNo, QObject *parent = nullptr);
    ~Wendrix() override;

    void openListeningPort();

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
    void BuildReadReply(const TBuff &request, TBuff *reply);
    void Reply(const TBuff &reply);
};
