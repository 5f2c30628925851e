/*
 * Sets up one node for a test: optional shared segments, a temporary program directory and, once
 * start() is called, a real engine on both. Files go in through writeFile() before start();
 * afterwards tests change the segments with setShared() or queue(), run services() and read back
 * the effect. The shared-memory helpers go through creator_, so they need a rig built with
 * segments.
 */
#include "enginerig.h"

#include "segments.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

EngineRig::EngineRig(unsigned n, bool withSegments, bool plugins) : node(n)
{
    if (withSegments) {
        creator_ = std::make_unique<Pelmora>(node);
        if (creator_->CreatAllSharedMemory() != 0)
            throw std::runtime_error("segments of the test node exist already");
    }
    QDir(dir_.path()).mkdir(QStringLiteral("VamData"));
    if (plugins)
        QFile::link(QStringLiteral(TEST_PROGRAM_DIR "/VamFunc"), dir_.path() + QStringLiteral("/VamFunc"));
}

EngineRig::~EngineRig()
{
    // The engine goes first because it is attached to the segments that creator_ made.
    engine_.reset();
    creator_.reset();
}

Kestrane &EngineRig::start()
{
    engine_ = std::make_unique<Kestrane>(node, nullptr, dir_.path());
    return *engine_;
}

QString EngineRig::nodeDir() const
{
    return QStringLiteral("%1/VamData/%2#Node").arg(dir_.path()).arg(node);
}

void EngineRig::writeFile(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(nodeDir());
    QFile file(nodeDir() + "/" + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray EngineRig::shared(unsigned a, unsigned offset, unsigned length)
{
    QByteArray bytes(static_cast<int>(length), '\0');
    shm::read(creator_->dataAreas[a], offset, length, bytes.data());
    return bytes;
}

void EngineRig::setShared(unsigned a, unsigned offset, const QByteArray &bytes)
{
    if (shm::write(creator_->dataAreas[a], offset, static_cast<std::size_t>(bytes.size()), bytes.constData()) != shm::Ok)
        throw std::runtime_error("shared write outside the area");
}

void EngineRig::queue(unsigned slot, const QByteArray &datagram)
{
    // Brings the datagram to exactly one slot, cutting a longer one, so the write cannot reach
    // into the next slot.
    QByteArray whole = datagram;
    whole.resize(static_cast<int>(station::kTBuffSize));
    setShared(station::MessageQueue, slot * station::kTBuffSize, whole);
}

unsigned char EngineRig::saveRequest(unsigned a)
{
    // SaveControl holds one byte per area from byte 22 on: area 5 is at byte 27.
    return static_cast<unsigned char>(shared(station::SaveControl, 22 + a, 1)[0]);
}

void EngineRig::services()
{
    engine_->setAttribute();
    engine_->runServices();
}
