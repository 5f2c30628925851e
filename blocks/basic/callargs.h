// Arguments, results and loop index of a called task or program, in the TaskRecord or ProgramRecord
// named by the element's own taskNo or programNo.
#pragma once

#include "block.h"

namespace callargs {

static_assert(taskrec::callInput == progrec::callInput && taskrec::callOutput == progrec::callOutput,
              "both record kinds keep the call's values at the same place");

// The record of the element's task or program, or null when its number is outside the table.
inline unsigned char *taskRecord(blk::Block &b)
{
    const unsigned n = b.taskNo();
    return n >= 1 && n <= station::kTaskCount ? b.area(station::TaskTable) + (n - 1) * taskrec::size : nullptr;
}
inline unsigned char *programRecord(blk::Block &b)
{
    const unsigned n = b.programNo();
    return n >= 1 && n <= station::kProgramCount ? b.area(station::ProgramTable) + (n - 1) * progrec::size
                                                 : nullptr;
}

// Only whole numbers select an entry: a fractional one would read or write across two entries.
inline bool whole(double k) { return k == std::trunc(k); }

// Argument k (1..16) is callInput entry k + 1, the caller's In(k + 2); result k (1..6) is callOutput
// entry k - 1, the caller's Out k.
inline unsigned argumentOffset(double k) { return taskrec::callInput + 4 * (static_cast<unsigned>(k) + 1); }
inline double argument(const unsigned char *record, double k) { return le::f32(record + argumentOffset(k)); }
inline void setResult(unsigned char *record, double k, double value)
{
    le::putF32(record + taskrec::callOutput + 4 * (static_cast<unsigned>(k) - 1), conv::toFloat(value));
}

} // namespace callargs
