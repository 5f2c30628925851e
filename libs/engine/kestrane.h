// The block execution engine of one node: loads the node's configuration and plug-ins, and runs the
// cycle that exchanges the areas with shared memory, applies queued writes and download commands
// and runs the due tasks.
#pragma once

#include "enginecore.h"
#include "pelmora.h"
#include "tbuff.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

// Command words of CommandMailbox.
enum MailboxCommand : std::uint16_t {
    CmdProgramOnline = 1,
    CmdProgramElementsOnline = 2,
    CmdProgramElementsOffline = 3,
    CmdPauseRequest = 4,
    CmdPause = 5,
    CmdResume = 6,
    CmdTaskOnline = 7,
    CmdTaskOffline = 8,
    CmdTaskMainList = 9,
    CmdStopPrograms = 10,
    CmdStartPrograms = 11,
    CmdWriteWords = 12,
    CmdDone = 13,
    CmdIdle = 14,
};

namespace mailbox {
constexpr unsigned command = 0;
constexpr unsigned argument = 2;
constexpr unsigned payload = 20;
constexpr unsigned mainListImage = 640;
constexpr unsigned elementImages = 800;
constexpr unsigned imageSize = 46;
constexpr unsigned maxImages = (station::kAreaSize[station::CommandMailbox] - elementImages) / imageSize; // 139
constexpr unsigned wordEntrySize = 6;
} // namespace mailbox

class Kestrane : public QObject, public EngineCore {
    Q_OBJECT
public:
    // programDir: where VamData/ and VamFunc/ live; empty means the application directory.
    explicit Kestrane(unsigned int nodeNo, QObject *parent = nullptr, const QString &programDir = QString());
    ~Kestrane() override;

    enum Service { B = 1, C = 2, H = 7, J = 9, K = 10, L = 11, Q = 16 };
    static constexpr unsigned kServiceCount = 25;
    static constexpr unsigned kPauseMs = 100;
    // The areas that service Q publishes, in publication order.
    static constexpr unsigned publishedAreas[37] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 15,
                                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30,
                                                    31, 32, 35, 36, 37, 38, 39, 42, 44, 45, 46};

    void setAttribute();
    static std::int64_t getSystemTime(std::uint8_t mode = 0);

    // The loop's preparation, and one cycle with its pause and status writes.
    void startLoop();
    void runCycle();
    // Steps of a cycle before its pause: the due services in order B, C, H, J, K, L, Q.
    void runServices();
    // After the last cycle: the queue taken and applied once more (unless the stop byte is set), its
    // download commands carried out, then published with the engine-started mark.
    void takeLastWrites();

    void XA_B();
    void WriteData(TBuff slot, std::uint8_t markChanged);
    void XA_BA();
    void XA_C();
    void XA_H();
    void XA_J(std::uint8_t *pauseFlag);
    void XA_L();
    void XA_Q();

    void XA_J_OnlineMainT(unsigned char *target, const unsigned char *image);
    void XA_J_OnlineTask(unsigned char *target, const unsigned char *image);
    void XA_J_OnlineProgram(unsigned char *target, const unsigned char *image);
    void XA_J_OfflineTaskProgram(unsigned char *target, const unsigned char *image);
    // Stores one element's chain of images; returns the number of images it consumed.
    unsigned XA_J_OnlineElement(unsigned char *head, const unsigned char *image);
    void XA_J_delElement(unsigned char *head);
    void ClearOnlineData();

    Pelmora *view;
    std::uint16_t servicePeriod[kServiceCount] = {};
    std::uint16_t lastCycleMs = 0;
    std::uint16_t serviceAccum[kServiceCount] = {};
    std::uint8_t stopAll = 0;
    std::uint8_t serviceDisable[kServiceCount] = {};
    std::uint8_t changedArea[station::kAreaCount] = {};
    std::uint32_t nodeNo;
    std::atomic<std::uint8_t> running{1};

    // Loop state.
    std::uint16_t cycleCounter = 1;
    std::uint16_t workMs = 0;
    std::uint16_t cycleMs = 0;
    std::uint8_t pauseFlag = 0;
    std::uint8_t firstScanState = 1; // 1: write 1 next, 0: write 0 next, 2: done
    bool engineStartedWritten = false;
    bool qRanThisCycle = false;

public slots:
    void Kernel();

private:
    void load(const QString &programDir);
    void showLoaded();
    void importArea(unsigned a);
    void exportArea(unsigned char *source, const TShMPointer &d);
    void publishAreas();
    void markEngineStarted();
    void runService(Service s, std::uint16_t accumulated);
    void markSaved(unsigned a);
    void elementDownload(bool offline);
    void writeStatusWords();
    // Monotonic milliseconds: durations never follow a step of the wall clock.
    std::uint16_t sinceMs(qint64 start) const;

    QElapsedTimer clock_;
    // Queued requests are applied in ring order from the slot after the last one applied.
    unsigned queueStart_ = 0;
};
