#include "remotereadagent.h"

#include "tbuff.h"

#include <QFile>
#include <QHostAddress>
#include <QSharedMemory>
#include <QUdpSocket>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

using namespace station;

namespace {

constexpr unsigned kAreas[] = {ChannelRequests, ChannelReplies};
constexpr std::size_t kAreaBytes = std::size_t{kChannelSlots} * kChannelSlotSize;
// A ReadBlock reply carries at most this many data bytes, and the reply slot has room for them.
constexpr std::uint32_t kMaxLength = kPayloadSize;
static_assert(1 + kMaxLength <= kChannelSlotSize, "a whole reply fits the slot");
static_assert(kAreaSize[ChannelRequests] >= kAreaBytes && kAreaSize[ChannelReplies] >= kAreaBytes, "16 slots");

bool empty(const unsigned char *bytes, std::size_t length)
{
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

QString text(const RemoteReadAgent::Request &r)
{
    return QStringLiteral("%1:%2").arg(QHostAddress(r.address).toString()).arg(r.port);
}

// The key that the framework makes of a key file.
key_t keyOf(const QByteArray &keyFile) { return ::ftok(keyFile.constData(), 'Q'); }

} // namespace

bool RemoteReadAgent::parse(const unsigned char *slot, unsigned channel, std::uint16_t portOverride, Request *r)
{
    if (slot[6] != channel)
        return false;
    const unsigned numCode = slot[7];
    if (numCode == 0 || numCode > kAreaCount)
        return false;
    r->area = numCode - 1;
    r->offset = wire::u24(slot + 8);
    r->length = wire::u24(slot + 11);
    if (r->length == 0 || r->length > kMaxLength)
        return false;
    r->address = std::uint32_t{slot[0]} << 24 | std::uint32_t{slot[1]} << 16 | std::uint32_t{slot[2]} << 8 | slot[3];
    r->port = portOverride != 0 ? portOverride : le::u16(slot + 4);
    // The unspecified, broadcast and multicast addresses never answer from themselves.
    const bool multicast = (r->address >> 28) == 0xE;
    return r->address != 0 && r->address != 0xFFFFFFFFu && !multicast && r->port != 0;
}

RemoteReadAgent::RemoteReadAgent(const Options &options, QObject *parent)
    : QObject(parent), options_(options), timer_(this), requests_(kAreaBytes), replies_(kAreaBytes),
      wanted_(kAreaBytes)
{
    clock_.start();
    attachDelay_ = options_.attachRetryMs;
    view_ = std::make_unique<Pelmora>(options_.node);
    for (unsigned a : kAreas)
        view_->InitSharedMemoryIndex(&view_->dataAreas[a], a);
    // SaveControl is attached by the controller alone, so it tells whether the node is up.
    view_->InitSharedMemoryIndex(&view_->dataAreas[SaveControl], SaveControl);
    const unsigned watched[] = {SaveControl, ChannelRequests, ChannelReplies};
    for (std::size_t i = 0; i < found_.size(); ++i)
        found_[i].keyFile =
            QFile::encodeName(QSharedMemory(QString::fromLatin1(view_->dataAreas[watched[i]].key)).nativeKey());
    for (unsigned c = 1; c <= kChannelSlots; ++c) {
        Channel &ch = channels_[c - 1];
        ch.socket = new QUdpSocket(this);
        if (!ch.socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
            qWarning().noquote() << QStringLiteral("remoteread: channel %1: no socket: %2").arg(c).arg(ch.socket->errorString());
        connect(ch.socket, &QUdpSocket::readyRead, this, [this, c] { receive(c); });
    }
    connect(&timer_, &QTimer::timeout, this, &RemoteReadAgent::poll);
}

RemoteReadAgent::~RemoteReadAgent() = default;

void RemoteReadAgent::start()
{
    timer_.start(options_.pollMs);
    poll();
}

bool RemoteReadAgent::attached() const
{
    return shm::attached(view_->dataAreas[ChannelRequests]) && shm::attached(view_->dataAreas[ChannelReplies]);
}

std::size_t RemoteReadAgent::slotOffset(unsigned channel) const
{
    return std::size_t{channel - 1} * kChannelSlotSize;
}

unsigned char *RemoteReadAgent::wanted(unsigned channel)
{
    return wanted_.data() + slotOffset(channel);
}

bool RemoteReadAgent::Found::lookUp()
{
    key = keyOf(keyFile);
    id = key == -1 ? -1 : ::shmget(key, 0, 0);
    return id != -1;
}

// A segment removed while others still hold it lives on under no key.
bool RemoteReadAgent::Found::there(shmid_ds *ds) const
{
    return id != -1 && ::shmctl(id, IPC_STAT, ds) == 0 && ds->shm_perm.__key == key;
}

bool RemoteReadAgent::Found::replaced() const
{
    Found now{keyFile};
    return now.lookUp() && now.id != id;
}

bool RemoteReadAgent::attach()
{
    // A controller that has not made its SaveControl yet is still starting.
    if (!found_[0].lookUp())
        return false;
    for (std::size_t i = 0; i < std::size(kAreas); ++i) {
        TShMPointer &d = view_->dataAreas[kAreas[i]];
        if (shm::attached(d))
            continue;
        // The view refuses a segment smaller than the table's size.
        if (view_->OpenSharedMemoryIndex(&d) != 0)
            return false;
        found_[i + 1].lookUp();
    }
    qInfo().noquote() << QStringLiteral("remoteread: serving the channels of node %1").arg(options_.node);
    return true;
}

void RemoteReadAgent::poll()
{
    const qint64 now = clock_.elapsed();
    if (!nodeUp()) {
        release();
        if (!waitingLogged_)
            qInfo().noquote() << QStringLiteral("remoteread: waiting for node %1").arg(options_.node);
        waitingLogged_ = true;
        return;
    }
    if (!attached()) {
        if (now < nextAttach_)
            return;
        if (!attach()) {
            // A node whose segments cannot be attached is tried less and less often.
            nextAttach_ = now + attachDelay_;
            attachDelay_ = std::min(attachDelay_ * 2, options_.attachRetryMs * 32);
            return;
        }
        attachDelay_ = options_.attachRetryMs;
        waitingLogged_ = false;
    }
    serve(now);
}

// Until the attach, the key files tell whether there is a node to attach: looking at them neither
// logs nor touches the segments' locks, as an attach attempt would. Once attached, they tell nothing,
// as a cleaner may remove or replace them under a running node; the very SaveControl found at the
// attach tells instead. A clean stop removes it, as its controller is its only user, while a kill
// leaves it, so that the restart takes on the node's segments with the channel areas that this agent
// keeps meanwhile.
bool RemoteReadAgent::nodeUp() const
{
    if (!attached())
        return std::all_of(found_.begin(), found_.end(),
                           [](const Found &f) { return ::access(f.keyFile.constData(), F_OK) == 0; });
    shmid_ds ds{};
    const bool there = found_[0].there(&ds);
    // A run started since that found no key file of an area made it anew under another: the node
    // runs there now. The SaveControl that its controller still holds is that controller's, whatever
    // its key file gives.
    const bool ended = !there || ds.shm_nattch == 0;
    if (!(ended && found_[0].replaced()) && !found_[1].replaced() && !found_[2].replaced())
        return there;
    // The areas it took on from this agent are let go of only once it has attached them: as their
    // last user, this agent would end them under it.
    return std::any_of(found_.begin() + 1, found_.end(), [](const Found &f) {
        shmid_ds held{};
        Found now{f.keyFile};
        return now.lookUp() && now.id == f.id && f.there(&held) && held.shm_nattch < 2;
    });
}

// Once the controller has stopped, the channel areas must not live on through this agent alone: a
// controller started again would find them and leave the input/output mirrors uncreated.
void RemoteReadAgent::release()
{
    bool released = false;
    for (std::size_t i = 0; i < std::size(kAreas); ++i) {
        TShMPointer &d = view_->dataAreas[kAreas[i]];
        if (!shm::attached(d))
            continue;
        // The framework's detach ends a segment that it leaves without users, then removes the key
        // file by its name: it fails where the file is gone and takes one that another run or a
        // cleaner put in its place. A segment whose key file gives another key now can no longer be
        // found by anyone, so it is ended here, with its last user (the stopping controller may still
        // hold it), and the framework finds nothing to end and no file to remove.
        const Found &held = found_[i + 1];
        shmid_ds ds{};
        if (keyOf(held.keyFile) != held.key && held.there(&ds))
            ::shmctl(held.id, IPC_RMID, nullptr);
        // The framework's detach takes the area's lock first: where the stopping controller removed
        // its set and the temp folder has gone, the set cannot be made anew, and its handle would
        // stay attached for good and refuse every later attach. A segment left so is a kill's
        // leftover, which the next start takes on.
        if (view_->DestroySharedMemory(&d, 1) != 0) {
            ::shmdt(d.pData);
            delete d.pShareMemory;
            d = TShMPointer{};
        }
        view_->InitSharedMemoryIndex(&d, kAreas[i]);
        released = true;
    }
    if (!released)
        return;
    for (Channel &ch : channels_) {
        ch.known = false;
        ch.pending = false;
    }
    qInfo().noquote() << QStringLiteral("remoteread: node %1 stopped; channel areas released").arg(options_.node);
}

void RemoteReadAgent::serve(qint64 now)
{
    if (shm::read(view_->dataAreas[ChannelRequests], 0, kAreaBytes, requests_.data()) != shm::Ok)
        return;
    for (unsigned c = 1; c <= kChannelSlots; ++c) {
        Channel &ch = channels_[c - 1];
        const unsigned char *slot = requests_.data() + slotOffset(c);
        // An empty slot asks nothing in this cycle of the engine; the last request's reply stays.
        if (empty(slot, kRequestBytes))
            continue;
        if (!ch.known || std::memcmp(slot, ch.request, kRequestBytes) != 0) {
            // A new request: the reply in the slot belongs to another one.
            ch.known = true;
            std::memcpy(ch.request, slot, kRequestBytes);
            ch.valid = parse(slot, c, options_.port, &ch.target);
            ch.pending = false;
            ch.sent = false;
            ch.sendFailureLogged = false;
            std::memset(wanted(c), 0, kChannelSlotSize);
        }
        if (!ch.valid)
            continue;
        if (ch.pending && now - ch.sentAt >= options_.timeoutMs)
            ch.pending = false;
        if (!ch.pending && (!ch.sent || now - ch.sentAt >= options_.periodMs))
            send(c, now);
    }
    keepReplies();
}

void RemoteReadAgent::send(unsigned c, qint64 now)
{
    Channel &ch = channels_[c - 1];
    ch.msgId = static_cast<std::uint8_t>(ch.msgId + 1);
    unsigned char datagram[4 + kItemHeaderSize];
    datagram[0] = ReadBlock;
    datagram[1] = ch.msgId;
    wire::putU16(datagram + 2, 1);
    std::memcpy(datagram + 4, ch.request + 7, kItemHeaderSize);
    const qint64 written = ch.socket->writeDatagram(reinterpret_cast<const char *>(datagram), sizeof datagram,
                                                    QHostAddress(ch.target.address), ch.target.port);
    ch.sent = true;
    ch.sentAt = now;
    ch.pending = written == static_cast<qint64>(sizeof datagram);
    if (!ch.pending && !ch.sendFailureLogged) {
        qWarning().noquote() << QStringLiteral("remoteread: channel %1: cannot send to %2: %3")
                                    .arg(c)
                                    .arg(text(ch.target))
                                    .arg(ch.socket->errorString());
        ch.sendFailureLogged = true;
    }
}

void RemoteReadAgent::receive(unsigned c)
{
    Channel &ch = channels_[c - 1];
    while (ch.socket->hasPendingDatagrams()) {
        TBuff reply;
        std::memset(&reply, 0, sizeof reply);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = ch.socket->readDatagram(reinterpret_cast<char *>(&reply), sizeof reply, &from, &fromPort);
        if (n < 4 || !ch.pending)
            continue;
        bool v4 = false;
        const std::uint32_t sender = from.toIPv4Address(&v4);
        // Only the station asked, to this very read, with the whole run.
        if (!v4 || sender != ch.target.address || fromPort != ch.target.port || reply.msgType != ReadBlock ||
            reply.msgId != ch.msgId || reply.itemCount() != ch.target.length || n < 4 + qint64{ch.target.length})
            continue;
        // The slot may have been given another request since the read went out.
        unsigned char current[kRequestBytes];
        if (shm::read(view_->dataAreas[ChannelRequests], slotOffset(c), kRequestBytes, current) != shm::Ok ||
            (!empty(current, kRequestBytes) && std::memcmp(current, ch.request, kRequestBytes) != 0))
            continue;
        ch.pending = false;
        unsigned char *slot = wanted(c);
        std::memset(slot, 0, kChannelSlotSize);
        slot[0] = static_cast<unsigned char>(c);
        std::memcpy(slot + 1, reply.payload, ch.target.length);
        shm::write(view_->dataAreas[ChannelReplies], slotOffset(c), kChannelSlotSize, slot);
    }
}

// The engine publishes its copy of ChannelReplies in every cycle, so a reply written just after its
// import comes back overwritten by the previous one; each poll puts the served slots right again.
void RemoteReadAgent::keepReplies()
{
    if (shm::read(view_->dataAreas[ChannelReplies], 0, kAreaBytes, replies_.data()) != shm::Ok)
        return;
    for (unsigned c = 1; c <= kChannelSlots; ++c) {
        if (!channels_[c - 1].known)
            continue;
        if (std::memcmp(replies_.data() + slotOffset(c), wanted(c), kChannelSlotSize) != 0)
            shm::write(view_->dataAreas[ChannelReplies], slotOffset(c), kChannelSlotSize, wanted(c));
    }
}
