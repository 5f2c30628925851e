/*
 * Runs a station program held in flat byte tables: tasks list programs, programs list elements,
 * and an element is a chain of records. XA_K starts a cycle and control passes through FuncTask
 * and FuncProgram to XA_K1, which loads the chain into a frame of doubles, runs a plugin or a
 * call, and writes the frame back with ElementEnd. Call elements re-enter FuncTask or FuncProgram,
 * so the walk is recursive; CalcFunNo, callDepth and scratchSelector are shared by all its levels.
 * Plugins have to be loaded, and CalculationSub run over the current tables, before a cycle can
 * use entry points and per-call instances.
 */
#include "enginecore.h"

#include "pluginfiles.h"
#include "programpaths.h"

#include <QFileInfo>
#include <QLibrary>
#include <QtDebug>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

using namespace station;

EngineCore::EngineCore()
{
    // calloc: the big areas stay untouched pages until used.
    for (unsigned a = 0; a < kAreaCount; ++a)
        data.area[a] = static_cast<unsigned char *>(std::calloc(kAreaSize[a], 1));
    // loadPlugins creates a library only where the pointer is null, and runPlugin calls only a
    // non-null entry, so both must start out null.
    for (FunctionSlot &slot : functionSlots)
        slot = {nullptr, nullptr};
    for (unsigned char *&region : scratchRegion)
        region = static_cast<unsigned char *>(std::calloc(kScratchRegionSize, 1));
    // One block of kInstanceSlots slots for each call site. The zero fill means a call site that
    // has saved nothing yet starts with zero states, force values and outputs.
    instanceStore = static_cast<unsigned char *>(std::calloc(std::size_t(kCallSiteBlocks) * kInstanceSlots,
                                                             kInstanceSlotSize));
    // An element adds at most one entry, so CalculationSub never has to reallocate this vector.
    callSites.reserve(kElementCount);
}

EngineCore::~EngineCore()
{
    // Plugins are handed a pointer to the data areas, so their libraries go before the memory
    // does.
    unloadPlugins();
    for (unsigned a = 0; a < kAreaCount; ++a)
        std::free(data.area[a]);
    for (unsigned char *region : scratchRegion)
        std::free(region);
    std::free(instanceStore);
}

bool EngineCore::loadPlugin(unsigned funcNo, const QString &programDir)
{
    // Function numbers start at 1. Zero must be refused here, because funcNo - 1 would wrap to a
    // huge index.
    if (funcNo < 1 || funcNo > rec::maxFuncNo)
        return false;
    loadPlugins(programDir, funcNo, funcNo);
    // A file that is missing, refused or without its entry point leaves the entry null, so this
    // one test covers every failure.
    return functionSlots[funcNo - 1].entry != nullptr;
}

void EngineCore::loadPlugins(const QString &programDir)
{
    loadPlugins(programDir, 1, rec::maxFuncNo);
}

// Works in two passes over the inclusive range: the first clears each entry and collects the files
// that exist, the second loads those that passed the check. A number with no file at all is passed
// over silently; only a broken entry or a refused file is logged.
void EngineCore::loadPlugins(const QString &programDir, unsigned first, unsigned last)
{
    auto refuse = [](const QString &file, const QString &why) {
        qWarning().noquote() << QStringLiteral("VamFunc/%1 not loaded: %2").arg(QFileInfo(file).fileName(), why);
    };
    // Every file is checked before any is loaded, so one trial process serves them all.
    std::vector<unsigned> numbers;
    std::vector<QString> files;
    for (unsigned n = first; n <= last; ++n) {
        FunctionSlot &slot = functionSlots[n - 1];
        if (!slot.library)
            slot.library = new QLibrary;
        slot.entry = nullptr;
        const QString base = paths::below(programDir, paths::plugin(n));
        slot.library->setFileName(base);
        pluginfiles::Unfollowed broken;
        const QString file = pluginfiles::resolve(base, &broken);
        if (!file.isEmpty()) {
            numbers.push_back(n);
            files.push_back(file);
        } else if (!broken.entry.isEmpty()) {
            refuse(broken.entry, broken.reason);
        }
    }
    // The result is read by the same index as files and numbers, so the three lists must stay
    // parallel. An empty string means no fault.
    const std::vector<QString> faults = pluginfiles::faults(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        FunctionSlot &slot = functionSlots[numbers[i] - 1];
        QString fault = faults[i];
        if (fault.isEmpty()) {
            // The checked file itself, not another name the loader might try after it.
            slot.library->setFileName(files[i]);
            if (!slot.library->load())
                fault = slot.library->errorString();
            else if (!(slot.entry = reinterpret_cast<VamALGFunction>(slot.library->resolve("VamALG"))))
                fault = QStringLiteral("it has no entry VamALG");
        }
        // The slot's entry is still null here, so elements with this number run as no-ops that
        // count towards the limit.
        if (!fault.isEmpty())
            refuse(files[i], fault);
    }
}

// Deleting a QLibrary does not unload the library, so unload has to come first. The slots end up
// null again, which lets the destructor call this after an earlier unload.
void EngineCore::unloadPlugins()
{
    for (FunctionSlot &slot : functionSlots) {
        if (slot.entry)
            slot.library->unload();
        delete slot.library;
        slot = {nullptr, nullptr};
    }
}

namespace {

// The record helpers are inlined wherever they are used: with the input and output numbers known
// at each place, every type-word test is one instruction, and the walk runs them for every element.
#define STATION_INLINE inline __attribute__((always_inline))

// An output and its force value are float32 when numeric and not integer; int32 otherwise.
STATION_INLINE bool outputIsFloat(std::uint16_t typeWord, int which)
{
    // The parameter which is 0 for output 1 and 1 for output 2; the sum works because the type
    // word keeps the two outputs' bits next to each other.
    return EngineCore::WordToBit(typeWord, typebit::output1Numeric + which) &&
           !EngineCore::WordToBit(typeWord, typebit::output1Integer + which);
}

// An output or force value, from or to the 4 bytes it is stored in.
STATION_INLINE double readOutput(std::uint32_t stored, std::uint16_t typeWord, int which)
{
    return outputIsFloat(typeWord, which) ? conv::fromFloatBits(stored)
                                          : conv::fromInt32(static_cast<std::int32_t>(stored));
}

STATION_INLINE std::uint32_t storedOutput(double v, std::uint16_t typeWord, int which)
{
    // A non-numeric output is stored as exactly 1 or 0, decided by the value after conversion to
    // an integer, not by comparing the double with zero.
    if (!EngineCore::WordToBit(typeWord, typebit::output1Numeric + which))
        return conv::toInt32(v) != 0 ? 1 : 0;
    if (EngineCore::WordToBit(typeWord, typebit::output1Integer + which)) {
        const std::int32_t i = conv::toInt32(v);
        // The lowest int32 is raised by one, so -2147483648 is stored as -2147483647 and the
        // integer range stays symmetric.
        return static_cast<std::uint32_t>(i < -2147483647 ? -2147483647 : i);
    }
    return conv::toFloatBits(v);
}

// Records start at multiples of 72 in the table, which calloc aligns to 8: the inputs, states,
// outputs and 16-bit words of a record are aligned to their width, the force values (at 54 and
// 58) only to 2.

// Input k + 1 of a record.
STATION_INLINE double inputOf(const unsigned char *table, const unsigned char *record, std::uint16_t linkMask,
                              std::uint16_t typeWord, int k)
{
    const std::uint32_t field = le::u32Aligned(record + rec::input + 4 * k);
    if (EngineCore::WordToBit(linkMask, k)) {
        const std::uint32_t offset = field; // a linked input holds its source's byte offset
        // The remainder tells which field of the source record is meant. With 72-byte records, an
        // offset of 144 + rec::output1 leaves rec::output1, and offset - rem is 144, the start of
        // the third record.
        const std::uint32_t rem = offset % rec::size;
        // A link at or beyond the table's end reads 0.0 like a link to no output.
        if (offset >= kAreaSize[ElementTable] || (rem != rec::output1 && rem != rec::output2))
            return 0.0;
        const unsigned char *source = table + (offset - rem);
        const std::uint16_t sourceType = le::u16Aligned(source + rec::typeWord);
        // The source's type word decides how the bytes are read; the reading record's own input
        // type bits play no part for a linked input.
        return readOutput(le::u32Aligned(source + rem), sourceType, rem == rec::output1 ? 0 : 1);
    }
    // An unlinked non-numeric input reads as 1.0 for any non-zero bit pattern, not just for 1.
    if (!EngineCore::WordToBit(typeWord, typebit::inputNumeric + k))
        return field != 0 ? 1.0 : 0.0;
    if (EngineCore::WordToBit(typeWord, typebit::inputInteger + k))
        return conv::fromInt32(static_cast<std::int32_t>(field));
    return conv::fromFloatBits(field);
}

} // namespace

double EngineCore::GetInput(const unsigned char *record, std::uint16_t linkMask, std::uint16_t typeWord, int k) const
{
    return inputOf(elementTable(), record, linkMask, typeWord, k);
}

// The stored number counts records from 1: 3 leads to byte 144 and 0 ends the chain. A chain that
// loops back on itself is not detected here, so callers must bound their steps with rec::maxChain.
unsigned char *EngineCore::nextInChain(const unsigned char *record) const
{
    const std::uint16_t m = le::u16Aligned(record + rec::nextRec);
    if (m == 0 || m > kElementCount)
        return nullptr;
    return elementTable() + (m - 1u) * rec::size;
}

void EngineCore::ElementBegin(TIOWFO *frame, const unsigned char *record, int r) const
{
    loadChain(frame, record, r);
}

// Record r fills inputs 6r to 6r + 5 and entries 2r and 2r + 1 of the states, outputs and force
// values. The result is the index after the last record loaded: a chain of two started at 0
// returns 2 and has filled inputs 0 to 11. A null record or an r out of range loads nothing and
// returns r unchanged.
int EngineCore::loadChain(TIOWFO *frame, const unsigned char *record, int r) const
{
    const unsigned char *table = elementTable();
    for (; record && r >= 0 && r < static_cast<int>(rec::maxChain); ++r, record = nextInChain(record)) {
        const std::uint16_t linkMask = le::u16Aligned(record + rec::linkMask);
        const std::uint16_t typeWord = le::u16Aligned(record + rec::typeWord);
        for (int k = 0; k < 6; ++k) {
            frame->linked[6 * r + k] = static_cast<std::uint8_t>(WordToBit(linkMask, k));
            // Links are followed now, so an input sees what its source last stored: this pass's
            // value if the source has already run, otherwise the earlier one. A link within the
            // same chain sees the earlier value, since ElementEnd writes only after the run.
            frame->input[6 * r + k] = inputOf(table, record, linkMask, typeWord, k);
        }
        frame->state[2 * r] = conv::fromFloatBits(le::u32Aligned(record + rec::stateA));
        frame->state[2 * r + 1] = conv::fromFloatBits(le::u32Aligned(record + rec::stateB));
        frame->output[2 * r] = readOutput(le::u32Aligned(record + rec::output1), typeWord, 0);
        frame->forceValue[2 * r] = readOutput(le::u32Aligned2(record + rec::forceValue1), typeWord, 0);
        frame->output[2 * r + 1] = readOutput(le::u32Aligned(record + rec::output2), typeWord, 1);
        frame->forceValue[2 * r + 1] = readOutput(le::u32Aligned2(record + rec::forceValue2), typeWord, 1);
        frame->status[r] = le::u16Aligned(record + rec::status);
    }
    return r;
}

// Follows the chain in the table again, so frame entries beyond its last record are dropped.
// Inputs and links are not written back: a block that changes them affects only its own frame.
void EngineCore::ElementEnd(TIOWFO *frame, unsigned char *record, int r)
{
    for (; record && r >= 0 && r < static_cast<int>(rec::maxChain); ++r, record = nextInChain(record)) {
        const std::uint16_t typeWord = le::u16Aligned(record + rec::typeWord);
        le::putU32Aligned(record + rec::stateA, conv::toFloatBits(frame->state[2 * r]));
        le::putU32Aligned(record + rec::stateB, conv::toFloatBits(frame->state[2 * r + 1]));
        // Bit 0 of the status forces output 1 and bit 1 forces output 2. It is taken from the
        // frame, so a status changed during the run already applies to this write.
        const std::uint16_t status = frame->status[r];
        le::putU16Aligned(record + rec::status, status);
        // A forced output takes the force value's stored bytes, whatever the block computed.
        const std::uint32_t force1 = storedOutput(frame->forceValue[2 * r], typeWord, 0);
        le::putU32Aligned2(record + rec::forceValue1, force1);
        le::putU32Aligned(record + rec::output1,
                          WordToBit(status, 0) ? force1 : storedOutput(frame->output[2 * r], typeWord, 0));
        const std::uint32_t force2 = storedOutput(frame->forceValue[2 * r + 1], typeWord, 1);
        le::putU32Aligned2(record + rec::forceValue2, force2);
        le::putU32Aligned(record + rec::output2,
                          WordToBit(status, 1) ? force2 : storedOutput(frame->output[2 * r + 1], typeWord, 1));
    }
}

// The count is in values, not bytes. Both sides are plain byte pointers, hence memcpy for the
// doubles instead of a cast that would assume alignment.
void EngineCore::DoubleToFloatData(unsigned char *destination, const unsigned char *source, int count)
{
    for (int i = 0; i < count; ++i) {
        double v;
        std::memcpy(&v, source + 8 * i, 8);
        le::putU32(destination + 4 * i, conv::toFloatBits(v));
    }
}

void EngineCore::FloatToDoubleData(unsigned char *destination, const unsigned char *source, int count)
{
    for (int i = 0; i < count; ++i) {
        const double v = conv::fromFloatBits(le::u32(source + 4 * i));
        std::memcpy(destination + 8 * i, &v, 8);
    }
}

namespace {

// A reference is a record's byte offset plus 1; null unless it names the start of a record.
unsigned char *recordAt(unsigned char *table, std::uint32_t tableSize, std::uint32_t recordSize, std::uint32_t ref)
{
    // A reference of 0 wraps to 4294967295, which no table size exceeds, so it yields null without
    // a test of its own. With 72-byte records, 145 names the third record and 146 names nothing.
    const std::uint32_t offset = ref - 1u;
    // Only the record's start is compared with the table size, so the size must be a multiple of
    // the record size for the last record to fit.
    if (offset % recordSize != 0 || offset >= tableSize)
        return nullptr;
    return table + offset;
}

} // namespace

void EngineCore::logLimit() const
{
    qInfo("CalcFunNo > MAXCalcFuntionCount");
}

// A zero reference ends the list, while a non-zero one that names no task is ignored by FuncTask
// and the walk goes on. Tasks are entered as not called, so those of kind 1 do nothing from here.
void EngineCore::XA_K(int count, std::uint16_t dt)
{
    const unsigned char *list = data.area[MainTaskList];
    const int entries = std::min(count, static_cast<int>(kMainTaskRefs));
    for (int i = 0; i < entries; ++i) {
        const std::uint32_t ref = le::u32(list + 4 * i);
        if (limitReached()) {
            logLimit();
            return;
        }
        if (ref == 0)
            return;
        FuncTask(ref, dt, 0);
    }
}

// A task of kind 1 runs at once, but only when called; a task of kind 0 gathers time until its
// period is reached. Other kinds do nothing.
void EngineCore::FuncTask(std::uint32_t taskRef, std::uint16_t dt, std::uint8_t called)
{
    unsigned char *task = recordAt(data.area[TaskTable], kAreaSize[TaskTable], taskrec::size, taskRef);
    if (!task)
        return;
    const std::uint16_t kind = le::u16(task + taskrec::kind);
    if (kind == 1 && called == 1) {
        le::putU16(task + taskrec::accumMs, dt);
        for (unsigned i = 0; i < 100; ++i) {
            const std::uint32_t ref = le::u32(task + taskrec::programRef + 4 * i);
            if (limitReached()) {
                logLimit();
                return;
            }
            if (ref == 0)
                return;
            FuncProgram(ref, dt, 1);
        }
        return;
    }
    if (kind != 0)
        return;

    const std::uint16_t basePeriod = le::u16(task + taskrec::basePeriod);
    const std::uint16_t curPeriod = le::u16(task + taskrec::curPeriod);
    // A stored period of 0 stands for the base period.
    const std::uint16_t period = curPeriod != 0 ? curPeriod : basePeriod;
    const auto acc = static_cast<std::uint16_t>(le::u16(task + taskrec::accumMs) + dt);
    if (acc < period) {
        le::putU16(task + taskrec::accumMs, acc);
        return;
    }
    for (unsigned i = 0; i < 100; ++i) {
        const std::uint32_t ref = le::u32(task + taskrec::programRef + 4 * i);
        if (limitReached()) {
            logLimit();
            // Leaves the loop but not the method: the period and the gathered time below must be
            // settled even when the limit cuts the run short, or the task would be due again at
            // once.
            break;
        }
        if (ref == 0)
            break;
        // Programs get the whole time gathered since the last run, not just this cycle's dt, so
        // time-based blocks see the real interval.
        FuncProgram(ref, acc, called);
    }
    // The overrun shortens the next period, so the task keeps its average rate.
    const int next = static_cast<int>(basePeriod) - (static_cast<int>(acc) - static_cast<int>(period));
    le::putU16(task + taskrec::curPeriod, static_cast<std::uint16_t>(next > 0 ? next : 0));
    le::putU16(task + taskrec::accumMs, 0);
}

void EngineCore::FuncProgram(std::uint32_t programRef, std::uint16_t dt, std::uint8_t called)
{
    const unsigned char *program =
        recordAt(data.area[ProgramTable], kAreaSize[ProgramTable], progrec::size, programRef);
    if (!program)
        return;
    // A program of non-zero kind runs only when called, and bit 0 of the flags keeps it from
    // running either way.
    if (le::u16(program + progrec::kind) != 0 && called != 1)
        return;
    if (le::u16(program + progrec::flags) & 1u)
        return;
    for (unsigned i = 0; i < 100; ++i) {
        const std::uint32_t ref = le::u32(program + progrec::elementRef + 4 * i);
        if (limitReached()) {
            logLimit();
            return;
        }
        if (ref == 0)
            return;
        // A reference that names no record skips just that entry, whereas a zero reference ends
        // the program.
        unsigned char *head = recordAt(elementTable(), kAreaSize[ElementTable], rec::size, ref);
        if (!head)
            continue;
        // The selector switches to the second region during calls that set it, so called elements
        // do not write over scratch the caller's elements use at the same position i.
        ScratchDescriptor scratch{scratchRegion[scratchSelector ? 1 : 0], i, kScratchSize};
        XA_K1(head, dt, &scratch);
    }
}

namespace {
// Entries of the records an element lacks read 0, so no stack garbage reaches a block, callInput,
// published tables or saved files. Only those entries are cleared, not the whole 2 KB frame, whose
// clearing is a large share of an element call.
void clearMissingRecords(TIOWFO *frame, int loaded)
{
    // For a single loaded record this clears inputs 6 to 59, and below it outputs 2 to 19 and
    // status words 1 to 9.
    for (int i = 6 * loaded; i < 60; ++i) {
        frame->input[i] = 0.0;
        frame->linked[i] = 0;
    }
    for (int i = 2 * loaded; i < 20; ++i) {
        frame->output[i] = 0.0;
        frame->forceValue[i] = 0.0;
        frame->state[i] = 0.0;
    }
    for (int i = loaded; i < 10; ++i)
        frame->status[i] = 0;
}
} // namespace

// A function number out of range leaves the record untouched. Otherwise the frame is loaded, run
// and written back in that order, even when no plugin exists, so forced outputs still take effect.
void EngineCore::XA_K1(unsigned char *head, std::uint16_t dt, ScratchDescriptor *scratch)
{
    const std::uint16_t funcNo = le::u16(head + rec::funcNo);
    if (funcNo == 0 || funcNo > rec::maxFuncNo)
        return;
    TIOWFO frame;
    // callOnce and enterCall work out the element number from this offset.
    frame.elemOffset = static_cast<std::uint32_t>(head - elementTable());
    frame.scratch = scratch;
    frame.dt = 0;
    clearMissingRecords(&frame, loadChain(&frame, head, 0));
    switch (funcNo) {
    case kCallTask:
    case kCallProgram:
        // Once the limit is reached the call is not made: the element is treated like an ordinary
        // one, which runs a plugin only if that number has an entry.
        if (limitReached()) {
            runPlugin(&frame, funcNo, dt);
        } else {
            ++CalcFunNo;
            callOnce(&frame, dt, funcNo == kCallProgram);
        }
        break;
    case kCallTaskLoop:
    case kCallProgramLoop:
        callLoop(&frame, dt, funcNo == kCallProgramLoop);
        break;
    default:
        runPlugin(&frame, funcNo, dt);
        break;
    }
    ElementEnd(&frame, head, 0);
}

void EngineCore::runPlugin(TIOWFO *frame, std::uint16_t funcNo, std::uint16_t dt)
{
    frame->dt = dt;
    if (VamALGFunction entry = functionSlots[funcNo - 1].entry)
        entry(&data, frame);
    // Counted with or without an entry, so the limit measures elements walked rather than plugins
    // run.
    ++CalcFunNo;
}

// Gives each call element its own copy of the called records' states, force values and outputs:
// they are copied in before the call and saved after it, so two elements calling one program do
// not disturb each other.
void EngineCore::callOnce(TIOWFO *frame, std::uint16_t dt, bool program)
{
    const unsigned element = frame->elemOffset / rec::size + 1;
    // The binary search relies on ascending element numbers, the order in which CalculationSub
    // adds them. Offset 144 is element 3.
    const auto it = std::lower_bound(callSites.begin(), callSites.end(), element);
    const auto site = static_cast<unsigned>(it - callSites.begin());
    const bool hasInstance = it != callSites.end() && *it == element && site < kCallSiteBlocks;
    if (program)
        scratchSelector = 1;
    if (hasInstance)
        swapInstance(site, true);
    if (program)
        ElementCallProgram(frame, dt, 0);
    else
        ElementCallTask(frame, dt, 0);
    if (hasInstance)
        swapInstance(site, false);
    if (program)
        scratchSelector = 0;
}

// Inputs 3 and 4 hold the first index and the exclusive end; a start of -2 with an end of 3 runs
// indexes 0, 1 and 2. Nothing is swapped, so all iterations work on the same states, and the frame
// keeps the outputs of the last call that ran.
void EngineCore::callLoop(TIOWFO *frame, std::uint16_t dt, bool program)
{
    ++CalcFunNo;
    const std::int32_t end = conv::toInt32(frame->input[3]);
    if (end <= 0)
        return;
    std::int32_t i = std::max(conv::toInt32(frame->input[2]), 0);
    if (i >= end)
        return;
    if (limitReached()) {
        logLimit();
        return;
    }
    for (;;) {
        const std::uint32_t before = CalcFunNo;
        if (program) {
            ElementCallProgram(frame, dt, static_cast<std::uint16_t>(i));
        } else {
            scratchSelector = 1;
            ElementCallTask(frame, dt, static_cast<std::uint16_t>(i));
            scratchSelector = 0;
        }
        // An iteration that ran no element still counts, so the limit bounds every loop.
        if (CalcFunNo == before)
            ++CalcFunNo;
        if (++i >= end)
            return;
        if (limitReached()) {
            logLimit();
            return;
        }
    }
}

// Slots are assigned by position in the member list, so saving and restoring must see the same
// list. Each 8-byte copy moves a pair of fields and depends on the two lying side by side in the
// record.
void EngineCore::swapInstance(unsigned site, bool restore)
{
    unsigned char *slot = instanceStore + std::size_t(site) * kInstanceSlots * kInstanceSlotSize;
    for (unsigned member : callSiteMembers[site]) {
        unsigned char *record = elementTable() + (member - 1) * rec::size;
        if (restore) {
            std::memcpy(record + rec::stateA, slot, 8);
            std::memcpy(record + rec::forceValue1, slot + 8, 8);
            std::memcpy(record + rec::output1, slot + 16, 8);
        } else {
            std::memcpy(slot, record + rec::stateA, 8);
            std::memcpy(slot + 8, record + rec::forceValue1, 8);
            std::memcpy(slot + 16, record + rec::output1, 8);
        }
        slot += kInstanceSlotSize;
    }
}

// Only tests the depth; the caller raises and lowers callDepth around the call. Without the bound,
// a program that calls itself could exhaust the stack, as each level holds a whole frame. The
// warning appears once until CalculationSub resets its flag.
bool EngineCore::enterCall(const TIOWFO *frame)
{
    if (callDepth < kMaxCallDepth)
        return true;
    if (!nestingLogged) {
        nestingLogged = true;
        qWarning("Call element %u refused: more than %u nested calls", frame->elemOffset / rec::size + 1,
                 kMaxCallDepth);
    }
    return false;
}

// Runs only while input 1 converts to 1; input 2 is the task number from 1. When the call is
// refused, the outputs in the frame stay as loaded, so the element keeps its last values.
void EngineCore::ElementCallTask(TIOWFO *frame, std::uint16_t dt, std::uint16_t index)
{
    if (conv::toInt32(frame->input[0]) != 1)
        return;
    const std::int32_t n = conv::toInt32(frame->input[1]);
    if (n < 1 || n > static_cast<std::int32_t>(kTaskCount))
        return;
    unsigned char *task = taskRecord(static_cast<unsigned>(n));
    if (le::u16(task + taskrec::kind) != 1 || !enterCall(frame))
        return;
    // Thirty inputs and ten outputs are those of the first five records of the chain, at six
    // inputs and two outputs each. The inputs and the index must be in the task record before its
    // programs run, and the outputs are fetched after them.
    DoubleToFloatData(task + taskrec::callInput, reinterpret_cast<const unsigned char *>(frame->input), 30);
    le::putU16(task + taskrec::callIndex, index);
    ++callDepth;
    // Builds a reference as recordAt expects it, byte offset plus 1, so task 1 becomes reference
    // 1.
    FuncTask(static_cast<std::uint32_t>(n - 1) * taskrec::size + 1, dt, 1);
    --callDepth;
    FloatToDoubleData(reinterpret_cast<unsigned char *>(frame->output), task + taskrec::callOutput, 10);
}

void EngineCore::ElementCallProgram(TIOWFO *frame, std::uint16_t dt, std::uint16_t index)
{
    if (conv::toInt32(frame->input[0]) != 1)
        return;
    const std::int32_t n = conv::toInt32(frame->input[1]);
    if (n < 1 || n > static_cast<std::int32_t>(kProgramCount))
        return;
    unsigned char *program = programRecord(static_cast<unsigned>(n));
    if (le::u16(program + progrec::kind) != 1 || !enterCall(frame))
        return;
    DoubleToFloatData(program + progrec::callInput, reinterpret_cast<const unsigned char *>(frame->input), 30);
    le::putU16(program + progrec::callIndex, index);
    ++callDepth;
    // FuncProgram may still run nothing if the program's flag bit is set; the outputs then copied
    // are those already in its record.
    FuncProgram(static_cast<std::uint32_t>(n - 1) * progrec::size + 1, dt, 1);
    --callDepth;
    FloatToDoubleData(reinterpret_cast<unsigned char *>(frame->output), program + progrec::callOutput, 10);
}

// Collects chained records as well as heads, since each has its own states and outputs. A call
// element inside the program is added itself, but the program it calls is not followed.
void EngineCore::appendMembers(std::vector<unsigned> &members, std::uint32_t programRef) const
{
    const unsigned char *program =
        recordAt(data.area[ProgramTable], kAreaSize[ProgramTable], progrec::size, programRef);
    if (!program)
        return;
    // Unlike the walk, zero entries are passed over: members after them are collected too.
    for (unsigned i = 0; i < 100; ++i) {
        const unsigned char *record =
            recordAt(elementTable(), kAreaSize[ElementTable], rec::size, le::u32(program + progrec::elementRef + 4 * i));
        for (unsigned r = 0; record && r < rec::maxChain; ++r, record = nextInChain(record)) {
            // Only the first kInstanceSlots members have a slot; more would only cost memory.
            if (members.size() >= kInstanceSlots)
                return;
            members.push_back(static_cast<unsigned>((record - elementTable()) / rec::size) + 1);
        }
    }
}

// Must run again whenever call elements, their targets or the program lists change, because
// callOnce trusts the lists built here. Only the two single-call functions are collected; loop
// calls get no instances.
void EngineCore::CalculationSub()
{
    callSites.clear();
    for (std::vector<unsigned> &members : callSiteMembers)
        members.clear();
    nestingLogged = false;
    for (unsigned e = 1; e <= kElementCount; ++e) {
        const unsigned char *record = elementTable() + (e - 1) * rec::size;
        const std::uint16_t funcNo = le::u16(record + rec::funcNo);
        if ((funcNo != kCallTask && funcNo != kCallProgram) || le::u16(record + rec::contFlag) != 0)
            continue;
        // Added before the checks below, so a call element without members still takes a site
        // number and callSiteMembers stays in step with callSites.
        callSites.push_back(e);
        const std::size_t site = callSites.size() - 1;
        // The target is the raw integer of input 2, whatever its type word says.
        const std::int32_t n = le::i32(record + rec::input + 4);
        // A linked input can name a different target each cycle, so no fixed member list exists
        // for it. The site keeps an empty list, and swapping it copies nothing.
        if (site >= kCallSiteBlocks || WordToBit(le::u16(record + rec::linkMask), 1) || n == 0)
            continue;
        std::vector<unsigned> &members = callSiteMembers[site];
        if (funcNo == kCallProgram) {
            if (n >= 1 && n <= static_cast<std::int32_t>(kProgramCount))
                appendMembers(members, static_cast<std::uint32_t>(n - 1) * progrec::size + 1);
        } else if (n >= 1 && n <= static_cast<std::int32_t>(kTaskCount)) {
            const unsigned char *task = taskRecord(static_cast<unsigned>(n));
            for (unsigned i = 0; i < 100 && members.size() < kInstanceSlots; ++i) {
                const std::uint32_t ref = le::u32(task + taskrec::programRef + 4 * i);
                if (ref != 0)
                    appendMembers(members, ref);
            }
        }
    }
}
