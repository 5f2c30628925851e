// Makes the variable behind one of a block's inputs take a value: the input's link is followed
// back to the reading element, and the point that element reads is written in the engine's copy.
#pragma once

#include "block.h"

namespace blk {

struct WriteBackTarget {
    enum Form { Float, Int, ClearByte };
    unsigned funcNo;   // the reading block
    unsigned area;     // the area it reads
    unsigned maxPoint; // highest point accepted
    Form form;
};

// Real memory, real variables and integer variables: the values a tracking block writes.
constexpr WriteBackTarget kTrackedVariables[] = {
    {11, RealMemory, 500, WriteBackTarget::Float},
    {13, RealVariables, 2000, WriteBackTarget::Float},
    {14, IntVariables, 2000, WriteBackTarget::Int},
};
// A command flag in the first 99 boolean variables, which a command pulse clears.
constexpr WriteBackTarget kCommandFlags[] = {
    {12, BoolVariables, 99, WriteBackTarget::ClearByte},
};

// Follows input k (1..6 of the head record) and writes v, taken as float32 first; refuses
// silently a constant input, a link that is not some record's output 1, a reader not in
// targets and a point outside its bound.
void SourceWriteBack(Block &b, int k, double v, const WriteBackTarget *targets, unsigned count);

template <unsigned N>
inline void SourceWriteBack(Block &b, int k, double v, const WriteBackTarget (&targets)[N])
{
    SourceWriteBack(b, k, v, targets, N);
}

} // namespace blk
