/*
 * Builds a program structure straight in an engine's private tables and reads back what its probe
 * elements recorded. mainList(), task() and program() turn record numbers into references and
 * write them through the raw-reference methods, which tests can also call with malformed
 * references. task() and program() wipe the record first, so stopProgram(), setTiming() and the
 * call-output setters must follow them. cycle() then runs the walk, and probeTrace() decodes the
 * entries from the Spare28 area.
 */
#include "controlprogram.h"

#include <stdexcept>

using namespace station;

namespace {
// Fills the whole reference array, so entries left from a longer earlier list become 0. A list
// that is too long throws before anything is written. With capacity 100 and two references,
// entries 2 to 99 are zeroed.
void writeRefs(unsigned char *at, unsigned capacity, const std::vector<std::uint32_t> &refs)
{
    if (refs.size() > capacity)
        throw std::out_of_range("reference list");
    for (unsigned i = 0; i < capacity; ++i)
        le::putU32(at + 4 * i, i < refs.size() ? refs[i] : 0);
}

std::vector<std::uint32_t> mapped(const std::vector<unsigned> &numbers, std::uint32_t (*ref)(unsigned))
{
    std::vector<std::uint32_t> out;
    for (unsigned n : numbers)
        out.push_back(ref(n));
    return out;
}

constexpr std::uint32_t kTraceAt = 1u << 20;
} // namespace

// Adding 1 keeps 0 free for an empty entry: record 1 gives 1, record 2 gives the record size plus
// 1. Numbers start at 1.
std::uint32_t ControlProgram::taskRef(unsigned n) { return (n - 1) * taskrec::size + 1; }
std::uint32_t ControlProgram::programRef(unsigned n) { return (n - 1) * progrec::size + 1; }
std::uint32_t ControlProgram::elementRef(unsigned n) { return (n - 1) * rec::size + 1; }

ControlProgram &ControlProgram::mainRefs(const std::vector<std::uint32_t> &refs)
{
    writeRefs(engine_->area(MainTaskList), kMainTaskRefs, refs);
    return *this;
}

ControlProgram &ControlProgram::programRefs(unsigned task, const std::vector<std::uint32_t> &refs)
{
    writeRefs(engine_->taskRecord(task) + taskrec::programRef, 100, refs);
    return *this;
}

ControlProgram &ControlProgram::elementRefs(unsigned program, const std::vector<std::uint32_t> &refs)
{
    writeRefs(engine_->programRecord(program) + progrec::elementRef, 100, refs);
    return *this;
}

ControlProgram &ControlProgram::mainList(const std::vector<unsigned> &tasks)
{
    return mainRefs(mapped(tasks, &taskRef));
}

ControlProgram &ControlProgram::task(unsigned n, const std::vector<unsigned> &programs, std::uint16_t kind,
                                     std::uint16_t basePeriod)
{
    if (n < 1 || n > kTaskCount)
        throw std::out_of_range("task number");
    unsigned char *t = engine_->taskRecord(n);
    // Clears timing, call inputs and outputs as well as the references, so no state of an earlier
    // layout survives.
    std::memset(t, 0, taskrec::size);
    le::putU16(t + taskrec::kind, kind);
    le::putU16(t + taskrec::basePeriod, basePeriod);
    return programRefs(n, mapped(programs, &programRef));
}

ControlProgram &ControlProgram::program(unsigned n, const std::vector<unsigned> &elements, std::uint16_t kind)
{
    if (n < 1 || n > kProgramCount)
        throw std::out_of_range("program number");
    unsigned char *p = engine_->programRecord(n);
    std::memset(p, 0, progrec::size);
    le::putU16(p + progrec::kind, kind);
    return elementRefs(n, mapped(elements, &elementRef));
}

ControlProgram &ControlProgram::stopProgram(unsigned n, bool stopped)
{
    unsigned char *p = engine_->programRecord(n);
    const std::uint16_t flags = le::u16(p + progrec::flags);
    // Only bit 0 marks the program as stopped; the other flags keep their values, so 6 becomes 7
    // and back to 6.
    le::putU16(p + progrec::flags, static_cast<std::uint16_t>(stopped ? (flags | 1u) : (flags & ~1u)));
    return *this;
}

std::uint16_t ControlProgram::accumMs(unsigned task) const
{
    return le::u16(engine_->taskRecord(task) + taskrec::accumMs);
}

std::uint16_t ControlProgram::curPeriod(unsigned task) const
{
    return le::u16(engine_->taskRecord(task) + taskrec::curPeriod);
}

void ControlProgram::setTiming(unsigned task, std::uint16_t accumMs, std::uint16_t curPeriod)
{
    le::putU16(engine_->taskRecord(task) + taskrec::accumMs, accumMs);
    le::putU16(engine_->taskRecord(task) + taskrec::curPeriod, curPeriod);
}

float ControlProgram::callInput(unsigned task, int i) const
{
    return le::f32(engine_->taskRecord(task) + taskrec::callInput + 4 * i);
}

float ControlProgram::programCallInput(unsigned program, int i) const
{
    return le::f32(engine_->programRecord(program) + progrec::callInput + 4 * i);
}

void ControlProgram::setCallOutput(unsigned task, int i, float v)
{
    le::putF32(engine_->taskRecord(task) + taskrec::callOutput + 4 * i, v);
}

void ControlProgram::setProgramCallOutput(unsigned program, int i, float v)
{
    le::putF32(engine_->programRecord(program) + progrec::callOutput + 4 * i, v);
}

void ControlProgram::cycle(std::uint16_t dt)
{
    engine_->CalcFunNo = 0;
    engine_->XA_K(static_cast<int>(kMainTaskRefs), dt);
}

Element callElement(BlockBench &bench, unsigned head, unsigned funcNo, unsigned target, unsigned records)
{
    // In3 and In4 get only their kind here; a caller that needs loop bounds sets them on the
    // returned element.
    Element e = bench.element(head, funcNo, records);
    e.inputs({2, 3, 4}, Kind::Int).set(1, 1.0).set(2, target);
    return e;
}

Element probeElement(BlockBench &bench, unsigned head, double step, unsigned taskNo, unsigned programNo)
{
    // params() takes the program number before the task number, the reverse of this function's own
    // arguments.
    return bench.element(head, kProbe).params(0, programNo, taskNo).set(1, step);
}

std::vector<ProbeCall> probeTrace(const EngineCore &engine)
{
    const unsigned char *trace = engine.area(Spare28) + kTraceAt;
    std::vector<ProbeCall> calls;
    for (std::uint32_t i = 0, n = le::u32(trace); i < n; ++i) {
        // Entries are 24 bytes each after the 4-byte count, so entry 1 starts at byte 28. The last
        // 8 bytes hold an address as low and high 32-bit halves, joined here before the cast.
        const unsigned char *e = trace + 4 + 24 * i;
        const std::uint64_t base = le::u32(e + 16) | static_cast<std::uint64_t>(le::u32(e + 20)) << 32;
        calls.push_back({le::u32(e), le::u16(e + 4), le::u16(e + 6), le::u32(e + 8), le::u32(e + 12),
                         reinterpret_cast<const unsigned char *>(static_cast<std::uintptr_t>(base))});
    }
    return calls;
}

std::vector<unsigned> probeOrder(const EngineCore &engine)
{
    std::vector<unsigned> order;
    for (const ProbeCall &c : probeTrace(engine))
        order.push_back(c.element);
    return order;
}

void clearProbeTrace(EngineCore &engine)
{
    // Zeroing the count empties the list for probeTrace(); the old entry bytes stay in place but
    // are no longer read.
    le::putU32(engine.area(Spare28) + kTraceAt, 0);
}
