#include "enginecore.h"

#include <QLibrary>

#include <cstdlib>

using namespace station;

EngineCore::EngineCore()
{
    // calloc: the big areas stay untouched pages until used.
    for (unsigned a = 0; a < kAreaCount; ++a)
        data.area[a] = static_cast<unsigned char *>(std::calloc(kAreaSize[a], 1));
    for (FunctionSlot &slot : functionSlots)
        slot = {nullptr, nullptr};
}

EngineCore::~EngineCore()
{
    unloadPlugins();
    for (unsigned a = 0; a < kAreaCount; ++a)
        std::free(data.area[a]);
}

bool EngineCore::loadPlugin(unsigned funcNo, const QString &programDir)
{
    if (funcNo < 1 || funcNo > rec::maxFuncNo)
        return false;
    FunctionSlot &slot = functionSlots[funcNo - 1];
    if (!slot.library)
        slot.library = new QLibrary;
    slot.library->setFileName(QStringLiteral("%1/VamFunc/Vam%2").arg(programDir).arg(funcNo));
    slot.entry = slot.library->load() ? reinterpret_cast<VamALGFunction>(slot.library->resolve("VamALG")) : nullptr;
    return slot.entry != nullptr;
}

void EngineCore::loadPlugins(const QString &programDir)
{
    for (unsigned n = 1; n <= rec::maxFuncNo; ++n)
        loadPlugin(n, programDir);
}

void EngineCore::unloadPlugins()
{
    for (FunctionSlot &slot : functionSlots) {
        if (slot.entry)
            slot.library->unload();
        delete slot.library;
        slot = {nullptr, nullptr};
    }
}

int EngineCore::WordToBit(std::uint16_t word, int n)
{
    return (n >= 0 && n < 32 && ((static_cast<unsigned>(word) >> n) & 1u)) ? 1 : 0;
}

namespace {

// An output and its force value are float32 when numeric and not integer; int32 otherwise.
bool outputIsFloat(std::uint16_t typeWord, int which)
{
    return EngineCore::WordToBit(typeWord, typebit::output1Numeric + which) &&
           !EngineCore::WordToBit(typeWord, typebit::output1Integer + which);
}

double readOutput(const unsigned char *p, std::uint16_t typeWord, int which)
{
    return outputIsFloat(typeWord, which) ? static_cast<double>(le::f32(p)) : static_cast<double>(le::i32(p));
}

void storeOutput(unsigned char *p, double v, std::uint16_t typeWord, int which)
{
    if (!EngineCore::WordToBit(typeWord, typebit::output1Numeric + which)) {
        le::putI32(p, conv::toInt32(v) != 0 ? 1 : 0);
    } else if (EngineCore::WordToBit(typeWord, typebit::output1Integer + which)) {
        const std::int32_t i = conv::toInt32(v);
        le::putI32(p, i < -2147483647 ? -2147483647 : i);
    } else {
        le::putF32(p, conv::toFloat(v));
    }
}

} // namespace

double EngineCore::GetInput(const unsigned char *record, std::uint16_t linkMask, std::uint16_t typeWord, int k) const
{
    const unsigned char *field = record + rec::input + 4 * k;
    if (WordToBit(linkMask, k)) {
        const std::uint32_t offset = le::u32(field);
        const std::uint32_t rem = offset % rec::size;
        // A link at or beyond the table's end reads 0.0 like a link to no output.
        if (offset >= kAreaSize[ElementTable] || (rem != rec::output1 && rem != rec::output2))
            return 0.0;
        const unsigned char *source = elementTable() + (offset - rem);
        const std::uint16_t sourceType = le::u16(source + rec::typeWord);
        return readOutput(source + rem, sourceType, rem == rec::output1 ? 0 : 1);
    }
    if (!WordToBit(typeWord, typebit::inputNumeric + k))
        return (field[0] | field[1] | field[2] | field[3]) ? 1.0 : 0.0;
    if (WordToBit(typeWord, typebit::inputInteger + k))
        return static_cast<double>(le::i32(field));
    return static_cast<double>(le::f32(field));
}

unsigned char *EngineCore::nextInChain(const unsigned char *record) const
{
    const std::uint16_t m = le::u16(record + rec::nextRec);
    if (m == 0 || m > kElementCount)
        return nullptr;
    return elementTable() + (m - 1u) * rec::size;
}

void EngineCore::ElementBegin(TIOWFO *frame, const unsigned char *record, int r) const
{
    for (; record && r >= 0 && r < static_cast<int>(rec::maxChain); ++r, record = nextInChain(record)) {
        const std::uint16_t linkMask = le::u16(record + rec::linkMask);
        const std::uint16_t typeWord = le::u16(record + rec::typeWord);
        for (int k = 0; k < 6; ++k) {
            frame->linked[6 * r + k] = static_cast<std::uint8_t>(WordToBit(linkMask, k));
            frame->input[6 * r + k] = GetInput(record, linkMask, typeWord, k);
        }
        frame->state[2 * r] = static_cast<double>(le::f32(record + rec::stateA));
        frame->state[2 * r + 1] = static_cast<double>(le::f32(record + rec::stateB));
        frame->output[2 * r] = readOutput(record + rec::output1, typeWord, 0);
        frame->forceValue[2 * r] = readOutput(record + rec::forceValue1, typeWord, 0);
        frame->output[2 * r + 1] = readOutput(record + rec::output2, typeWord, 1);
        frame->forceValue[2 * r + 1] = readOutput(record + rec::forceValue2, typeWord, 1);
        frame->status[r] = le::u16(record + rec::status);
    }
}

void EngineCore::ElementEnd(TIOWFO *frame, unsigned char *record, int r)
{
    for (; record && r >= 0 && r < static_cast<int>(rec::maxChain); ++r, record = nextInChain(record)) {
        const std::uint16_t typeWord = le::u16(record + rec::typeWord);
        le::putF32(record + rec::stateA, conv::toFloat(frame->state[2 * r]));
        le::putF32(record + rec::stateB, conv::toFloat(frame->state[2 * r + 1]));
        const std::uint16_t status = frame->status[r];
        le::putU16(record + rec::status, status);
        storeOutput(record + rec::output1, frame->output[2 * r], typeWord, 0);
        storeOutput(record + rec::forceValue1, frame->forceValue[2 * r], typeWord, 0);
        storeOutput(record + rec::output2, frame->output[2 * r + 1], typeWord, 1);
        storeOutput(record + rec::forceValue2, frame->forceValue[2 * r + 1], typeWord, 1);
        if (WordToBit(status, 0))
            std::memcpy(record + rec::output1, record + rec::forceValue1, 4);
        if (WordToBit(status, 1))
            std::memcpy(record + rec::output2, record + rec::forceValue2, 4);
    }
}

void EngineCore::DoubleToFloatData(unsigned char *destination, const unsigned char *source, int count)
{
    for (int i = 0; i < count; ++i) {
        double v;
        std::memcpy(&v, source + 8 * i, 8);
        le::putF32(destination + 4 * i, conv::toFloat(v));
    }
}

void EngineCore::FloatToDoubleData(unsigned char *destination, const unsigned char *source, int count)
{
    for (int i = 0; i < count; ++i) {
        const double v = static_cast<double>(le::f32(source + 4 * i));
        std::memcpy(destination + 8 * i, &v, 8);
    }
}

void EngineCore::XA_K1(unsigned char *head, std::uint16_t dt, ScratchDescriptor *scratch)
{
    const std::uint16_t funcNo = le::u16(head + rec::funcNo);
    if (funcNo == 0 || funcNo > rec::maxFuncNo)
        return;
    // Value-initialised: entries of records the element lacks read 0, never stack garbage.
    TIOWFO frame{};
    frame.elemOffset = static_cast<std::uint32_t>(head - elementTable());
    frame.scratch = scratch;
    ElementBegin(&frame, head, 0);
    frame.dt = dt;
    if (VamALGFunction entry = functionSlots[funcNo - 1].entry)
        entry(&data, &frame);
    ++CalcFunNo;
    ElementEnd(&frame, head, 0);
}
