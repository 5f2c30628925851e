// Services that move areas between the engine's private copies and shared memory.
#include "enginerig.h"
#include "logcapture.h"
#include "segments.h"
#include "stationclient.h"
#include "testnodes.h"

#include <QSharedMemory>
#include <gtest/gtest.h>

using namespace station;
using testing_support::StationClient;

namespace {

// Values are placed in the I/O mirrors, shared memory or the request queue, one call of services()
// moves them, and the tests then compare the private areas with both outside copies. Mirrors 0 and
// 2 feed the digital and analog input images, while 1 and 3 receive the output images. Anything to
// be imported must therefore be set before services(), and published results read after it. The
// rigs that own segments live in an inner scope, so they are destroyed before the leftover
// segments are counted.
QByteArray mirror(Pelmora &segments, unsigned k, unsigned offset, unsigned length)
{
    QByteArray bytes(static_cast<int>(length), '\0');
    shm::read(segments.phyAreas[k], offset, length, bytes.data());
    return bytes;
}

void setMirror(Pelmora &segments, unsigned k, const QByteArray &bytes)
{
    shm::write(segments.phyAreas[k], 0, static_cast<std::size_t>(bytes.size()), bytes.constData());
}

} // namespace

TEST(Exchange, InputsAreForcedOnlyByFlagOneAndOutputsKeepTheirForcedValue)
{
    const unsigned node = testnodes::kEngineCycle + 30;
    {
        EngineRig rig(node);
        rig.start();
        setMirror(rig.segments(), 0, QByteArray(240, '\x05'));
        QByteArray ai(320, '\0');
        // This byte belongs to the second analog point, which is not forced, so it shows the
        // mirror's value passing through.
        ai[4] = '\x11';
        setMirror(rig.segments(), 2, ai);
        rig.area(DiForceFlag)[1] = 1;
        rig.area(DiForceValue)[1] = 9;
        rig.area(DiForceFlag)[2] = 2; // not a force
        rig.area(DiForceValue)[2] = 9;
        rig.area(AiForceFlag)[0] = 1;
        le::putF32(rig.area(AiForceValue), 2.5f);
        rig.area(DoForceFlag)[3] = 1;
        rig.area(DoForceValue)[3] = 1;
        // Flags take one byte per point but analog values four, so flag 1 goes with the value at
        // byte 4.
        rig.area(AoForceFlag)[1] = 1;
        le::putF32(rig.area(AoForceValue) + 4, -1.0f);
        rig.services();

        EXPECT_EQ(rig.area(DiImage)[0], 5);
        EXPECT_EQ(rig.area(DiImage)[1], 9);
        EXPECT_EQ(rig.area(DiImage)[2], 5);
        EXPECT_EQ(le::f32(rig.area(AiImage)), 2.5f);
        EXPECT_EQ(rig.area(AiImage)[4], 0x11);
        EXPECT_EQ(mirror(rig.segments(), 0, 1, 1).at(0), 5); // the input mirror itself is never changed
        EXPECT_EQ(mirror(rig.segments(), 1, 3, 1).at(0), 1);
        const QByteArray ao = mirror(rig.segments(), 3, 4, 4);
        EXPECT_EQ(le::f32(reinterpret_cast<const unsigned char *>(ao.constData())), -1.0f);
        EXPECT_EQ(rig.shared(DoImage, 3, 1).at(0), 1); // published with the image

        // The flag goes back to 0: the forced value stays until something writes the point.
        rig.area(DoForceFlag)[3] = 0;
        // L writes a forced value into the private image, and clearing the flag restores nothing,
        // so the 1 is sent out again.
        rig.services();
        EXPECT_EQ(rig.area(DoImage)[3], 1);
        EXPECT_EQ(mirror(rig.segments(), 1, 3, 1).at(0), 1);
    }
    EXPECT_EQ(testing_support::existingSegments(node), 0);
}

TEST(Exchange, ImportsOverwriteWritesAndOnlyThe37AreasArePublished)
{
    const unsigned node = testnodes::kEngineCycle + 31;
    {
        EngineRig rig(node);
        rig.start();
        rig.setShared(SystemFlags, 0, QByteArray("\x03", 1));
        rig.setShared(ChannelReplies, 0, QByteArray("\x04", 1));
        // The queue is applied before the imports, so the 9 written to SystemFlags is replaced by
        // the shared 3. The same happens to byte 1 of ChannelReplies, which returns to the shared
        // 0.
        rig.queue(0, StationClient::writeRequest({{SystemFlags, 0, QByteArray("\x09", 1)},
                                                  {ChannelRequests, 0, QByteArray("\x09", 1)},
                                                  {ChannelReplies, 1, QByteArray("\x09", 1)}}));
        // The marker makes publication visible: it turns up in shared memory only for areas that Q
        // copies out.
        for (unsigned a = 0; a < kAreaCount; ++a)
            if (a != MessageQueue && a != ChannelRequests && a != ChannelReplies)
                rig.area(a)[0] = 0x7E;
        rig.services();
        EXPECT_EQ(rig.area(SystemFlags)[0], 3);     // B's import follows the queue
        EXPECT_EQ(rig.area(ChannelRequests)[0], 0); // cleared by H
        EXPECT_EQ(rig.area(ChannelReplies)[0], 4);  // imported by H
        EXPECT_EQ(rig.area(ChannelReplies)[1], 0);

        const std::vector<unsigned> unpublished = {12, 13, 14, 16, 29, 33, 34, 40, 41, 43};
        for (unsigned a = 0; a < kAreaCount; ++a) {
            // Imported areas take what shared memory holds before Q publishes them.
            if (a == DiImage || a == AiImage || a == ChannelRequests || a == ChannelReplies || a == SystemFlags ||
                a == SystemStatus || a == MessageQueue || a == BoolImport || a == RealImport)
                continue;
            const bool published = std::find(unpublished.begin(), unpublished.end(), a) == unpublished.end();
            // An area Q leaves alone still shows the zero its shared copy started with.
            EXPECT_EQ(rig.shared(a, 0, 1).at(0), published ? '\x7E' : '\0') << a;
        }
    }
    EXPECT_EQ(testing_support::existingSegments(node), 0);
}

TEST(Exchange, WithoutSegmentsEveryServiceRunsSilently)
{
    EngineRig rig(testnodes::kEngineCycle + 32, false);
    rig.start();
    rig.area(DoForceFlag)[0] = 1;
    rig.area(DoForceValue)[0] = 1;
    // Capturing begins after start(), so only messages logged by the services count.
    LogCapture log;
    rig.services();
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(rig.area(DoImage)[0], 1); // forcing does not need the mirror
}
