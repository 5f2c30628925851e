// Test plug-in: an integrator that leaves a trace of its calls.
// State1 += In1 and Out1 = State1; Out2 = dt. When its taskNo names a task, State1 also becomes
// callOutput[0] of that task (else, when its programNo names a program, of that program), so a
// caller sees the sum of the instance it called.
// Every call appends a 24-byte entry to the trace at Spare28 + 1 MiB (u32 count, then entries):
// u32 element number, u16 dt, u16 callIndex of that task or program (0xffff when none),
// u32 scratch index, u32 scratch size, u64 scratch base address.
#include "block.h"

using namespace station;

namespace {
constexpr std::uint32_t kTraceAt = 1u << 20;
constexpr std::uint32_t kEntry = 24;
} // namespace

VAM_BLOCK(Probe)
{
    b.State(1) += b.In(1);
    b.Out(1) = b.State(1);
    b.Out(2) = b.dt();

    unsigned char *callRecord = nullptr;
    unsigned callIndexAt = 0;
    unsigned callOutputAt = 0;
    if (b.taskNo() >= 1 && b.taskNo() <= kTaskCount) {
        callRecord = b.area(TaskTable) + (b.taskNo() - 1) * taskrec::size;
        callIndexAt = taskrec::callIndex;
        callOutputAt = taskrec::callOutput;
    } else if (b.programNo() >= 1 && b.programNo() <= kProgramCount) {
        callRecord = b.area(ProgramTable) + (b.programNo() - 1) * progrec::size;
        callIndexAt = progrec::callIndex;
        callOutputAt = progrec::callOutput;
    }
    if (callRecord)
        le::putF32(callRecord + callOutputAt, conv::toFloat(b.State(1)));

    unsigned char *trace = b.area(Spare28) + kTraceAt;
    const std::uint32_t count = le::u32(trace);
    if (kTraceAt + 4 + (count + 1) * kEntry > kAreaSize[Spare28])
        return;
    unsigned char *e = trace + 4 + count * kEntry;
    le::putU32(e, b.frame->elemOffset / rec::size + 1);
    le::putU16(e + 4, static_cast<std::uint16_t>(b.dt()));
    le::putU16(e + 6, callRecord ? le::u16(callRecord + callIndexAt) : 0xffff);
    le::putU32(e + 8, b.frame->scratch ? b.frame->scratch->index : 0xffffffffu);
    le::putU32(e + 12, b.frame->scratch ? b.frame->scratch->size : 0);
    const auto base = reinterpret_cast<std::uintptr_t>(b.frame->scratch ? b.frame->scratch->base : nullptr);
    le::putU32(e + 16, static_cast<std::uint32_t>(base));
    le::putU32(e + 20, static_cast<std::uint32_t>(static_cast<std::uint64_t>(base) >> 32));
    le::putU32(trace, count + 1);
}
