// Shared by the basic block tests: one call of a fresh element with constant inputs, and an exact
// comparison that tells NaN and the sign of zero apart.
#pragma once

#include "blockbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace basiccases {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The value a float32 pin holds.
inline double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// Equal bit for bit as far as a test cares: NaN equals NaN, 0.0 differs from -0.0.
inline ::testing::AssertionResult same(double actual, double expected)
{
    if (std::isnan(actual) && std::isnan(expected))
        return ::testing::AssertionSuccess();
    if (actual == expected && std::signbit(actual) == std::signbit(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual << ", expected " << expected;
}

// Element of funcNo at record 10 with float32 constants In1, In2, ... and float32 outputs.
inline Element fresh(BlockBench &bench, unsigned funcNo, std::initializer_list<double> ins, unsigned records = 1)
{
    Element e = bench.element(10, funcNo, records);
    int k = 1;
    for (double v : ins)
        e.set(k++, v);
    return e;
}

} // namespace basiccases
