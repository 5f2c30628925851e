/*
 * Runs the cycle of one node around the element engine. Loading fills the private areas from saved
 * images; Kernel then repeats cycles in which the services run in the fixed order B, C, H, J, K,
 * L, Q: queued writes and inputs come in, mailbox commands are carried out, programs run, outputs
 * go out and areas are published. Services work on the private copies returned by area(), and
 * shared memory is touched in the exchange steps and for status and flag words. The marks in
 * changedArea link the parts: writes and downloads set them, and Q turns them into save requests.
 */
#include "kestrane.h"

#include "nodefiles.h"
#include "programpaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QtDebug>

#include <cstring>

using namespace station;

namespace {

// The request byte of area a in SaveControl is 22 + a, so area 5 is asked for in byte 27.
constexpr unsigned kSaveRequestBase = 22;
constexpr unsigned kEngineStartedByte = 163;
constexpr unsigned kFirstScanByte = 9;
constexpr unsigned kStopAllByte = 43;
// Periods take two bytes per service and disable bytes one: 63 + 2 * 25 = 113, so 25 periods fit
// before they would run into the disable bytes.
constexpr unsigned kPeriodBase = 63;
constexpr unsigned kDisableBase = 113;

bool inSaveIndex(unsigned a)
{
    for (unsigned s : kSaveIndex)
        if (s == a)
            return true;
    return false;
}

// Input forcing and output forcing: point i takes the force value when its flag byte is exactly 1.
void force(unsigned char *image, const unsigned char *values, const unsigned char *flags, unsigned points,
           unsigned width)
{
    // Values and image share one layout: with width 4, point 3 replaces bytes 12 to 15, while its
    // flag is the single byte 3.
    for (unsigned i = 0; i < points; ++i)
        if (flags[i] == 1)
            std::memcpy(image + i * width, values + i * width, width);
}

} // namespace

// The order matters: the shared areas must be open and the private copies loaded before showLoaded
// publishes the one into the other, and the clock must run before sinceMs is used.
Kestrane::Kestrane(unsigned int node, QObject *parent, const QString &programDir)
    : QObject(parent), nodeNo(node)
{
    clock_.start();
    view = new Pelmora(node);
    view->InitStructTVAMSharedMemory();
    view->OpenSharedMemory(view->dataAreas, view->areaCount);
    view->InitStructPHYSharedMemory();
    view->OpenSharedMemory(view->phyAreas, view->phyCount);
    load(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir);
    showLoaded();
}

// What was loaded is shown before the port answers its first request, not from Q's first run on: a
// station held by its stop byte would show an empty node for good. No save requests: nothing has
// changed yet.
void Kestrane::showLoaded()
{
    // The stop and disable bytes come from the image just loaded, so they have to be picked up
    // before they are tested here.
    setAttribute();
    if (serviceDisable[Q] == 0)
        publishAreas();
    if (stopAll != 0)
        qWarning().noquote() << QStringLiteral("node %1 held by its stop byte (byte 43 of Attributes, saved in %2): no "
                                               "block runs and no write is applied; to run it, stop it, clear that "
                                               "byte in the saved image and start it again")
                                    .arg(nodeNo)
                                    .arg(paths::areaImage(nodeNo, Attributes));
}

Kestrane::~Kestrane()
{
    unloadPlugins();
    delete view;
}

void Kestrane::load(const QString &programDir)
{
    // An entry that is no regular file is named and taken for a missing one.
    auto readInto = [&programDir](const QString &place, unsigned char *target, qint64 length) {
        const files::ReadResult read = files::readStart(paths::below(programDir, place), target, length);
        if (!read.fault.isEmpty())
            qWarning().noquote() << place + QStringLiteral(" not read: ") + read.fault;
    };
    for (unsigned i = 0; i < kSaveCount; ++i) {
        const unsigned a = kSaveIndex[i];
        if (firstInSaveIndex(i)) // read, and named, once
            readInto(paths::areaImage(nodeNo, a), area(a), kAreaSize[a]);
    }
    // Read after the whole images, so where a region lies in an area that was also read above, the
    // retained bytes replace those of the image.
    for (const RetainedRegion &r : kRetainedRegion)
        readInto(paths::retainedFile(nodeNo, r.area), area(r.area) + r.first, r.length);
    // Block memories and outputs start from zero; force values and status words survive a restart.
    for (unsigned e = 0; e < kElementCount; ++e) {
        // This has to follow the image reads, which would otherwise bring the old states and
        // outputs back.
        unsigned char *record = elementTable() + e * rec::size;
        std::memset(record + rec::stateA, 0, 8);
        std::memset(record + rec::output1, 0, 8);
    }
    loadPlugins(programDir);
}

std::int64_t Kestrane::getSystemTime(std::uint8_t)
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::uint16_t Kestrane::sinceMs(qint64 start) const
{
    // Keeps the low 16 bits, so a span of 65536 ms or more wraps: 70000 ms reads as 4464.
    return static_cast<std::uint16_t>((clock_.elapsed() - start) & 0xffff);
}

// Reads the private copy of Attributes. A stop, period or disable byte changed by a queued write
// during a cycle therefore takes effect when the next cycle calls this.
void Kestrane::setAttribute()
{
    const unsigned char *attributes = area(Attributes);
    stopAll = attributes[kStopAllByte];
    for (unsigned i = 0; i < kServiceCount; ++i) {
        servicePeriod[i] = le::u16(attributes + kPeriodBase + 2 * i);
        serviceDisable[i] = attributes[kDisableBase + i];
    }
}

void Kestrane::Kernel()
{
    startLoop();
    // The flag is tested between cycles, so a cycle that has begun runs to its end before the last
    // writes are taken.
    while (running)
        runCycle();
    takeLastWrites();
}

// The service acknowledges no write once a stop has begun, so every write it acknowledged is
// applied by now or waits in the queue: published with a save request, it reaches the final save.
// A download command among them is carried out, as in the cycle that takes it: the mailbox itself
// is not saved. With the stop byte set nothing more is applied, but what B applied before it, the
// stop byte included, is still published.
void Kestrane::takeLastWrites()
{
    // Read again because B may have changed the stop or disable bytes after the last cycle read
    // them.
    setAttribute();
    if (stopAll == 0) {
        if (serviceDisable[B] == 0)
            XA_B();
        // The pause flag has no effect here, since neither K nor L follows.
        if (serviceDisable[J] == 0)
            XA_J(&pauseFlag);
    }
    // Q runs without regard to its period, as B and J do above; waiting for it to fall due would
    // lose the last writes.
    if (serviceDisable[Q] == 0) {
        XA_Q();
        // The shared areas now hold loaded data: the final pass may write the retained files.
        markEngineStarted();
    }
}

void Kestrane::startLoop()
{
    pauseFlag = 0;
    workMs = cycleMs = 0;
    cycleCounter = 1;
    firstScanState = 1;
    engineStartedWritten = false;
    // The call sites must be built from the loaded tables before K runs for the first time.
    CalculationSub();
    QThread::msleep(5);
}

void Kestrane::runCycle()
{
    const qint64 t0 = clock_.elapsed();
    // The limit MAXCalcFuntionCount holds per cycle, so the count restarts here.
    CalcFunNo = 0;
    setAttribute();
    // Runs from 1 to 65534 and back to 1, so 0 and 65535 do not occur. startLoop sets 1, so the
    // first cycle already carries 2.
    cycleCounter = cycleCounter == 65534 ? 1 : static_cast<std::uint16_t>(cycleCounter + 1);
    qRanThisCycle = false;
    if (stopAll == 0)
        runServices();
    // Taken before the pause: workMs is the time the services needed, cycleMs the same span with
    // the pause added.
    workMs = sinceMs(t0);
    QThread::msleep(kPauseMs);
    cycleMs = sinceMs(t0);
    // Also done while the stop byte holds the services, so the clock and the cycle counter keep
    // moving on a held node.
    writeStatusWords();

    // The first cycle writes 1 and the second writes 0; state 2 then ends the writing. The step is
    // taken after the services, so the 1 stays visible to a whole further cycle.
    if (firstScanState < 2) {
        const unsigned char value = firstScanState;
        shm::write(view->dataAreas[SystemFlags], kFirstScanByte, 1, &value);
        firstScanState = firstScanState == 1 ? 0 : 2;
    }
    // Set only after Q has published, so the mark does not appear before the shared areas hold
    // this engine's data.
    if (qRanThisCycle)
        markEngineStarted();
    // Measured last, so it covers the status writes too; the next cycle adds it to the service
    // accumulators.
    lastCycleMs = sinceMs(t0);
}

// Writes the mark once per start of the loop; startLoop clears the flag that holds back repeats.
void Kestrane::markEngineStarted()
{
    if (engineStartedWritten)
        return;
    unsigned char one[2];
    le::putU16(one, 1);
    shm::write(view->dataAreas[SaveControl], kEngineStartedByte, 2, one);
    engineStartedWritten = true;
}

void Kestrane::runServices()
{
    // J stands before K and L, so a pause taken from the mailbox already holds them in the same
    // cycle.
    static constexpr Service order[] = {B, C, H, J, K, L, Q};
    for (Service s : order) {
        if (serviceDisable[s] != 0)
            continue;
        // While paused, the accumulators of K and L stand still, so the pause is not handed to K
        // as elapsed time afterwards. The physical output areas keep what L last wrote.
        if ((s == K || s == L) && pauseFlag)
            continue;
        serviceAccum[s] = static_cast<std::uint16_t>(serviceAccum[s] + lastCycleMs);
        // With a period of 100 and cycles of 30 ms the sum goes 30, 60, 90, 120: the service runs
        // on the fourth cycle, gets 120, and restarts from 0 without carrying the extra 20. A
        // period of 0 runs in every cycle.
        if (servicePeriod[s] <= serviceAccum[s]) {
            const std::uint16_t accumulated = serviceAccum[s];
            serviceAccum[s] = 0;
            runService(s, accumulated);
        }
    }
}

void Kestrane::runService(Service s, std::uint16_t accumulated)
{
    switch (s) {
    // XA_BA belongs to the periodic run only; takeLastWrites calls XA_B alone.
    case B: XA_B(); XA_BA(); break;
    case C: XA_C(); break;
    case H: XA_H(); break;
    case J: XA_J(&pauseFlag); break;
    // K is given the accumulated time rather than its period, so task timing follows the time that
    // really passed.
    case K: XA_K(static_cast<int>(kMainTaskRefs), accumulated); break;
    case L: XA_L(); break;
    case Q: XA_Q(); qRanThisCycle = true; break;
    }
}

void Kestrane::writeStatusWords()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate date = now.date();
    const QTime time = now.time();
    // The clock is collected before the lock is taken, which leaves only copying inside it. Qt
    // counts dayOfWeek from 1 for Monday to 7 for Sunday.
    const std::uint16_t clock[10] = {
        static_cast<std::uint16_t>(date.year()), static_cast<std::uint16_t>(date.month()),
        static_cast<std::uint16_t>(date.day()), static_cast<std::uint16_t>(time.hour()),
        static_cast<std::uint16_t>(time.minute()), static_cast<std::uint16_t>(time.second()),
        static_cast<std::uint16_t>(date.dayOfWeek()), 1, 3, 4};
    const std::uint32_t calls = CalcFunNo;
    // Written straight into shared memory; the private copy gets these words through XA_BA. Bytes
    // 0 to 19 hold the ten clock words, 20 to 29 are left as they are, and 30 to 39 hold the cycle
    // figures.
    shm::locked(view->dataAreas[SystemStatus], 0, 40, [&](unsigned char *status) {
        for (unsigned i = 0; i < 10; ++i)
            le::putU16(status + 2 * i, clock[i]);
        le::putU16(status + 30, cycleMs);
        le::putU16(status + 32, cycleCounter);
        le::putU16(status + 34, workMs);
        le::putU32(status + 36, calls);
    });
}

// ---- exchange services ----

void Kestrane::importArea(unsigned a)
{
    shm::read(view->dataAreas[a], 0, view->dataAreas[a].size, area(a));
}

void Kestrane::exportArea(unsigned char *source, const TShMPointer &d)
{
    shm::write(d, 0, d.size, source);
}

// Both areas are written directly in shared memory during a cycle, so programs see the values of
// an earlier cycle through this import.
void Kestrane::XA_BA()
{
    importArea(SystemFlags);
    importArea(SystemStatus);
}

void Kestrane::XA_C()
{
    // Forcing is laid over inputs that were just read; when the read does not return Ok, no force
    // is applied in this run.
    if (shm::read(view->phyAreas[0], 0, view->phyAreas[0].size, area(DiImage)) == shm::Ok)
        force(area(DiImage), area(DiForceValue), area(DiForceFlag), kAreaSize[DiForceFlag], 1);
    if (shm::read(view->phyAreas[2], 0, view->phyAreas[2].size, area(AiImage)) == shm::Ok)
        force(area(AiImage), area(AiForceValue), area(AiForceFlag), kAreaSize[AiForceFlag], 4);
    importArea(BoolImport);
    importArea(RealImport);
}

void Kestrane::XA_H()
{
    // A request lasts until the next run of H unless something sets it again after that.
    std::memset(area(ChannelRequests), 0, kAreaSize[ChannelRequests]);
    importArea(ChannelReplies);
}

void Kestrane::XA_L()
{
    // The force goes into the private image itself, not just into what is sent, so later readers
    // of the image see the forced output too.
    force(area(DoImage), area(DoForceValue), area(DoForceFlag), kAreaSize[DoForceFlag], 1);
    exportArea(area(DoImage), view->phyAreas[1]);
    force(area(AoImage), area(AoForceValue), area(AoForceFlag), kAreaSize[AoForceFlag], 4);
    exportArea(area(AoImage), view->phyAreas[3]);
}

void Kestrane::publishAreas()
{
    for (unsigned a : publishedAreas)
        exportArea(area(a), view->dataAreas[a]);
}

void Kestrane::XA_Q()
{
    // The data goes out before the save requests; in the reverse order a request could be served
    // with the old contents of the area.
    publishAreas();
    const unsigned char one = 1;
    for (unsigned a : kSaveIndex)
        if (changedArea[a] == 1)
            shm::write(view->dataAreas[SaveControl], kSaveRequestBase + a, 1, &one);
    // A mark lives until a run of Q has turned it into a save request, so a write accepted in a
    // cycle without Q is still saved.
    std::memset(changedArea, 0, sizeof changedArea);
}

// Areas outside the save index are dropped here. Code that sets changedArea directly needs no such
// test, because XA_Q looks only at areas in that index.
void Kestrane::markSaved(unsigned a)
{
    if (inSaveIndex(a))
        changedArea[a] = 1;
}

// ---- write queue ----

void Kestrane::XA_B()
{
    unsigned char *queue = area(MessageQueue);
    if (shm::take(view->dataAreas[MessageQueue], 0, kAreaSize[MessageQueue], queue) != shm::Ok)
        return;
    // Walk in ring order from where the previous take left off: requests that wrapped past the
    // end of the ring are applied in the order they arrived.
    int last = -1;
    for (unsigned k = 0; k < kQueueSlots; ++k) {
        // With queueStart_ at 5 the walk visits 5, 6 and so on to the last slot, then 0 to 4.
        const unsigned s = (queueStart_ + k) % kQueueSlots;
        const unsigned char type = queue[s * kTBuffSize];
        // Most slots are free: only a request is copied out of the take buffer.
        if (type == WriteRequest) {
            TBuff slot;
            std::memcpy(&slot, queue + s * kTBuffSize, kTBuffSize);
            WriteData(slot, 1);
            last = static_cast<int>(s);
        } else if (type == ClearAll) {
            for (unsigned a = 0; a < kAreaCount; ++a)
                std::memset(area(a), 0, kAreaSize[a]);
            last = static_cast<int>(s);
        }
    }
    // The next walk begins behind the last request found in walk order, not behind the highest
    // slot number: if slots 6, 7 and 0 were used, it begins at 1. A take without requests leaves
    // the start alone.
    if (last >= 0)
        queueStart_ = (static_cast<unsigned>(last) + 1) % kQueueSlots;
}

// Applies the items of one request in turn. An item that fails a check ends the request, but the
// items before it stay applied and marked.
void Kestrane::WriteData(TBuff slot, std::uint8_t markChanged)
{
    const std::uint32_t count = slot.itemCount();
    if (count * kItemHeaderSize > kPayloadSize) {
        // The text says that the message length is wrong.
        qDebug("%s", "信息长度错误");
        return;
    }
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&slot);
    // Items begin behind the four header bytes of the slot.
    std::uint32_t p = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p + kItemHeaderSize > kTBuffSize)
            return;
        const unsigned char *header = bytes + p;
        if (header[0] == 0)
            return;
        // The area number is sent plus one, so 6 means area 5 and 0 ends the items.
        const unsigned a = header[0] - 1u;
        const std::uint32_t address = wire::u24(header + 1);
        const std::uint32_t length = wire::u24(header + 4);
        // MessageQueue is the take buffer itself: a write into it could plant requests.
        if (a >= kAreaCount || a == MessageQueue || address + length > kAreaSize[a] ||
            p + kItemHeaderSize + length > kTBuffSize) {
            // The text reports an abnormal address, with area, address and length. Address and
            // length are 24-bit values, so their sum in the check above cannot overflow 32 bits.
            qDebug().noquote() << QStringLiteral("地址异常 NumCode= %1 AddrHL =  %2 DLenHL %3").arg(a).arg(address).arg(length);
            return;
        }
        std::memcpy(area(a) + address, header + kItemHeaderSize, length);
        p += kItemHeaderSize + length;
        if (markChanged == 1)
            markSaved(a);
    }
}

// ---- command mailbox ----

namespace {

bool validTask(unsigned n) { return n >= 1 && n <= kTaskCount; }
bool validProgram(unsigned n) { return n >= 1 && n <= kProgramCount; }

// Both ends are included: 408 to 419 copies 12 bytes.
void copyRange(unsigned char *target, const unsigned char *image, unsigned first, unsigned last)
{
    std::memcpy(target + first, image + first, last - first + 1);
}

} // namespace

void Kestrane::XA_J_OnlineMainT(unsigned char *target, const unsigned char *image)
{
    std::memcpy(target, image, kAreaSize[MainTaskList]);
}

// Replaces a task while keeping bytes 404 to 407 and 420 to 579 of the live record; the offline
// form overwrites these as well.
void Kestrane::XA_J_OnlineTask(unsigned char *target, const unsigned char *image)
{
    copyRange(target, image, 0, 403);
    copyRange(target, image, 408, 419);
    copyRange(target, image, 580, 619);
}

// As for a task, but the bytes kept are 402, 403 and 418 to 579.
void Kestrane::XA_J_OnlineProgram(unsigned char *target, const unsigned char *image)
{
    copyRange(target, image, 0, 401);
    copyRange(target, image, 404, 417);
    copyRange(target, image, 580, 619);
}

void Kestrane::XA_J_OfflineTaskProgram(unsigned char *target, const unsigned char *image)
{
    // Program records are copied through here too, so task and program records must have the same
    // size.
    std::memcpy(target, image, taskrec::size);
}

// Writes one chain from consecutive images and returns how many it used, which tells the caller
// where the images of the next chain begin.
unsigned Kestrane::XA_J_OnlineElement(unsigned char *head, const unsigned char *image)
{
    const unsigned char *mailboxEnd = area(CommandMailbox) + kAreaSize[CommandMailbox];
    unsigned consumed = 0;
    unsigned char *record = head;
    for (;;) {
        // An image holds 46 bytes of a record: its first 40 and the 6 from typeWord on. The rest
        // of the record keeps its contents.
        std::memcpy(record, image, 40);
        std::memcpy(record + rec::typeWord, image + 40, 6);
        ++consumed;
        // Read after the copy, so the walk follows the links of the new chain and not those of the
        // old one.
        const std::uint16_t next = le::u16(record + rec::nextRec);
        if (next == 0 || next > kElementCount)
            return consumed;
        image += mailbox::imageSize;
        // The images run out before the mailbox ends at the latest, which also stops a chain whose
        // links form a loop.
        if (image + mailbox::imageSize > mailboxEnd)
            return consumed;
        record = elementTable() + (next - 1u) * rec::size;
    }
}

void Kestrane::XA_J_delElement(unsigned char *head)
{
    static const unsigned char clear[rec::size] = {};
    unsigned char *record = head;
    // A chain that leads back into itself ends at the first record already cleared.
    while (std::memcmp(record, clear, rec::size) != 0) {
        // The link must be fetched before the clear wipes it.
        const std::uint16_t next = le::u16(record + rec::nextRec);
        std::memset(record, 0, rec::size);
        if (next == 0 || next > kElementCount)
            return;
        record = elementTable() + (next - 1u) * rec::size;
    }
}

void Kestrane::elementDownload(bool offline)
{
    const unsigned char *mb = area(CommandMailbox);
    // Counts images, not references: if the first chain uses three images, the second reference
    // starts at image 3.
    unsigned a = 0;
    for (unsigned i = 0; i < 100; ++i) {
        // References are byte offsets plus one, so 1 names the first record and rec::size + 1 the
        // second; 0 ends the list.
        const std::uint32_t r = le::u32(mb + mailbox::payload + 4 * i);
        // A reference that is not a record start ends the list, so no download writes across two records.
        if (r == 0 || static_cast<std::uint64_t>(r) - 1 + rec::size > kAreaSize[ElementTable] || (r - 1) % rec::size != 0)
            return;
        if (a >= mailbox::maxImages)
            return;
        unsigned char *head = elementTable() + (r - 1);
        const unsigned char *image = mb + mailbox::elementImages + a * mailbox::imageSize;
        // An online download keeps the chain when the function number is unchanged, so the bytes
        // an image does not carry survive. With another function they would belong to the old one,
        // so the chain is cleared first, as it is for each offline download.
        if (offline || le::u16(head + rec::funcNo) != le::u16(image))
            XA_J_delElement(head);
        a += XA_J_OnlineElement(head, image);
        changedArea[ElementTable] = 1;
    }
}

// Clears what the lists no longer reach, from the top down: main list to tasks, tasks to programs,
// programs to elements. The order is needed because a program counts as used only through a task
// that is itself still used.
void Kestrane::ClearOnlineData()
{
    bool taskUsed[kTaskCount] = {};
    bool programUsed[kProgramCount] = {};
    bool recordUsed[kElementCount] = {};

    const unsigned char *main = area(MainTaskList);
    for (unsigned i = 0; i < kMainTaskRefs; ++i) {
        const std::uint32_t ref = le::u32(main + 4 * i);
        if (ref == 0)
            break;
        // Turns an offset plus one into an index and ignores a reference past the table, which
        // would otherwise mark outside the array.
        if ((ref - 1) / taskrec::size < kTaskCount)
            taskUsed[(ref - 1) / taskrec::size] = true;
    }
    for (unsigned t = 0; t < kTaskCount; ++t) {
        unsigned char *task = area(TaskTable) + t * taskrec::size;
        if (!taskUsed[t]) {
            std::memset(task, 0, taskrec::size);
            continue;
        }
        for (unsigned i = 0; i < 100; ++i) {
            const std::uint32_t ref = le::u32(task + taskrec::programRef + 4 * i);
            if (ref == 0)
                break;
            if ((ref - 1) / progrec::size < kProgramCount)
                programUsed[(ref - 1) / progrec::size] = true;
        }
    }
    for (unsigned p = 0; p < kProgramCount; ++p) {
        unsigned char *program = area(ProgramTable) + p * progrec::size;
        if (!programUsed[p]) {
            std::memset(program, 0, progrec::size);
            continue;
        }
        for (unsigned i = 0; i < 100; ++i) {
            const std::uint32_t ref = le::u32(program + progrec::elementRef + 4 * i);
            if (ref == 0)
                break;
            if ((ref - 1) / rec::size < kElementCount)
                recordUsed[(ref - 1) / rec::size] = true;
        }
    }
    for (unsigned e = 0; e < kElementCount; ++e) {
        unsigned char *record = elementTable() + e * rec::size;
        // Continuation records are passed over because no program names them directly; they are
        // cleared along the chain of their head.
        if (le::u16(record + rec::funcNo) != 0 && !recordUsed[e] && le::u16(record + rec::contFlag) == 0)
            XA_J_delElement(record);
    }
}

// Carries out the command in the private mailbox and puts the reply in its place. A command that
// is not known stays there untouched.
void Kestrane::XA_J(std::uint8_t *pause)
{
    *pause = 0;
    unsigned char *mb = area(CommandMailbox);
    const std::uint16_t command = le::u16(mb + mailbox::command);
    const std::uint16_t argument = le::u16(mb + mailbox::argument);
    const unsigned char *payload = mb + mailbox::payload;
    // Only used once the argument is known to name a record.
    auto task = [&] { return area(TaskTable) + (argument - 1u) * taskrec::size; };
    auto program = [&] { return area(ProgramTable) + (argument - 1u) * progrec::size; };
    // Also the answer when the argument names no valid record and nothing was changed.
    std::uint16_t reply = CmdDone;

    switch (command) {
    case CmdProgramOnline:
    case CmdProgramElementsOnline:
        if (validProgram(argument)) {
            XA_J_OnlineProgram(program(), payload);
            changedArea[ProgramTable] = 1;
            if (command == CmdProgramElementsOnline)
                elementDownload(false);
        }
        break;
    case CmdProgramElementsOffline:
        if (validProgram(argument)) {
            XA_J_OfflineTaskProgram(program(), payload);
            elementDownload(true);
            changedArea[ProgramTable] = 1;
            changedArea[ElementTable] = 1;
        }
        break;
    case CmdPauseRequest:
        // The reply is itself the pause command, so the next run of J finds it and begins the
        // pause.
        reply = CmdPause;
        break;
    case CmdPause:
        *pause = 1;
        // Returns without a reply, so the command stays and renews the pause on each run of J
        // until another command replaces it.
        return;
    case CmdResume:
        // Downloads change the tables without rebuilding the call sites, so this has to happen
        // before K runs again.
        CalculationSub();
        for (unsigned a : {MainTaskList, TaskTable, ProgramTable, ElementTable})
            changedArea[a] = 1;
        reply = 0;
        break;
    case CmdTaskOnline:
    case CmdTaskOffline:
        if (validTask(argument)) {
            if (command == CmdTaskOnline)
                XA_J_OnlineTask(task(), payload);
            else
                XA_J_OfflineTaskProgram(task(), payload);
            changedArea[TaskTable] = 1;
        }
        break;
    case CmdTaskMainList:
        // The main list is taken even when the argument names no task, so an argument of 0 sends
        // the list alone.
        if (validTask(argument)) {
            XA_J_OfflineTaskProgram(task(), payload);
            changedArea[TaskTable] = 1;
        }
        XA_J_OnlineMainT(area(MainTaskList), mb + mailbox::mainListImage);
        changedArea[MainTaskList] = 1;
        break;
    case CmdStopPrograms:
    case CmdStartPrograms:
        if (argument >= 1 && argument <= 1024) {
            for (unsigned i = 0; i < argument; ++i) {
                const std::uint16_t n = le::u16(payload + 2 * i);
                if (!validProgram(n))
                    continue;
                unsigned char *flags = area(ProgramTable) + (n - 1u) * progrec::size + progrec::flags;
                const std::uint16_t value = le::u16(flags);
                // Only bit 0 changes: flags of 6 become 7 on a stop and 6 again on a start.
                le::putU16(flags, static_cast<std::uint16_t>(command == CmdStopPrograms ? (value | 1u) : (value & ~1u)));
            }
        }
        if (command == CmdStartPrograms) {
            ClearOnlineData();
            for (unsigned a : {MainTaskList, TaskTable, ProgramTable, ElementTable})
                changedArea[a] = 1;
        }
        break;
    case CmdWriteWords:
        if (argument >= 1 && argument <= 330) {
            for (unsigned i = 0; i < argument; ++i) {
                const unsigned char *entry = payload + mailbox::wordEntrySize * i;
                // For a 0 this wraps to a huge number, and the test below skips the entry. A
                // skipped entry does not end the list, unlike a bad item in WriteData.
                const unsigned a = entry[0] - 1u;
                const std::uint32_t address = wire::u24(entry + 1);
                if (entry[0] == 0 || a >= kAreaCount || address + 2 >= kAreaSize[a])
                    continue;
                std::memcpy(area(a) + address, entry + 4, 2);
                changedArea[a] = 1;
            }
        }
        break;
    case CmdDone:
    case CmdIdle:
        reply = 0;
        break;
    default:
        return;
    }
    le::putU16(mb + mailbox::command, reply);
}
