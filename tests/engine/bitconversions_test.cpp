// The conversions done on bit patterns give exactly the bits of the plain floating-point ones, over
// the special values of both formats and millions of random patterns.
#include "vam.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::uint64_t bitsOf(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
}
double doubleOf(std::uint64_t u)
{
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// Counts disagreements and keeps the first few, so a fault shows its inputs, not a million lines.
struct Mismatches {
    std::uint64_t count = 0;
    std::string first;
    void add(const char *what, std::uint64_t input, std::uint64_t plain, std::uint64_t bits)
    {
        if (count++ < 8) {
            char line[160];
            std::snprintf(line, sizeof line, "%s(0x%016" PRIx64 "): plain 0x%" PRIx64 ", bits 0x%" PRIx64 "\n", what,
                          input, plain, bits);
            first += line;
        }
    }
};

void checkDouble(double v, Mismatches &m)
{
    const std::uint64_t in = bitsOf(v);
    const std::int32_t i = conv::plain::toInt32(v), bi = conv::bits::toInt32(v);
    if (i != bi)
        m.add("toInt32", in, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(bi));
    const std::uint32_t u = conv::plain::toUInt32(v), bu = conv::bits::toUInt32(v);
    if (u != bu)
        m.add("toUInt32", in, u, bu);
    const std::uint32_t f = conv::plain::toFloatBits(v), bf = conv::bits::toFloatBits(v);
    if (f != bf)
        m.add("toFloatBits", in, f, bf);
    float pf = conv::plain::toFloat(v), tf = conv::bits::toFloat(v);
    std::uint32_t pfu, tfu;
    std::memcpy(&pfu, &pf, 4);
    std::memcpy(&tfu, &tf, 4);
    if (pfu != f || tfu != f)
        m.add("toFloat", in, pfu, tfu);
}

void checkFloatBits(std::uint32_t u, Mismatches &m)
{
    const std::uint64_t d = bitsOf(conv::plain::fromFloatBits(u)), bd = bitsOf(conv::bits::fromFloatBits(u));
    if (d != bd)
        m.add("fromFloatBits", u, d, bd);
}

void checkInt(std::int32_t i, Mismatches &m)
{
    const std::uint64_t d = bitsOf(conv::plain::fromInt32(i)), bd = bitsOf(conv::bits::fromInt32(i));
    if (d != bd)
        m.add("fromInt32", static_cast<std::uint32_t>(i), d, bd);
}

// The values where rounding, saturation or classification change, their neighbours and negations.
std::vector<double> specialDoubles()
{
    const double bases[] = {
        0.0,
        DBL_TRUE_MIN,
        DBL_MIN,
        0x1p-151,                // a quarter of float's smallest subnormal
        0x1p-150,                // half of it: ties to 0
        0x1.8p-150,              // three quarters: rounds up
        FLT_TRUE_MIN,            // 0x1p-149
        0x1.8p-149,              // halfway between the two smallest subnormals: ties to even (2)
        0x1.4p-148,              // halfway between 2 and 3 units: ties to even (2)
        0x1.fffffcp-127,         // largest float subnormal
        0x1.fffffep-127,         // halfway between it and FLT_MIN: rounds to FLT_MIN
        FLT_MIN,
        0x1.000001p-126,         // halfway above FLT_MIN: ties to even (FLT_MIN)
        0x1.000003p-126,         // halfway below the third float: ties to even (up)
        0.5,
        1.0,
        1.5,
        0x1.000001p+0,           // halfway between 1 and the next float
        0x1.000003p+0,
        3.0,
        16777216.0,
        16777217.0,              // 2^24 + 1: ties to even
        16777219.0,
        2147483647.0,
        2147483647.5,
        2147483648.0,            // 2^31
        2147483649.0,
        4294967295.0,
        4294967295.5,
        4294967296.0,            // 2^32
        4294967297.0,
        0x1p52,
        0x1p53,
        FLT_MAX,
        0x1.fffffdp+127,         // below the halfway point above FLT_MAX: FLT_MAX
        0x1.ffffffp+127,         // the halfway point: infinity
        0x1p128,
        DBL_MAX,
        HUGE_VAL,
    };
    std::vector<double> out;
    for (double b : bases) {
        double below = b, above = b;
        out.push_back(b);
        for (int step = 0; step < 3; ++step) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, HUGE_VAL);
            out.push_back(below);
            out.push_back(above);
        }
    }
    const std::size_t positives = out.size();
    for (std::size_t i = 0; i < positives; ++i)
        out.push_back(-out[i]);
    // NaNs: quiet and signalling, payloads in the bits float keeps and in those it drops.
    const std::uint64_t nans[] = {
        0x7ff8000000000000u, 0x7ff0000000000001u, 0x7ff4000000000000u, 0x7ff7ffffffffffffu, 0x7ff0000020000000u,
        0x7ff00000e0000000u, 0x7ff8000000000001u, 0x7ffc000000000000u, 0x7fffffffffffffffu, 0x7ff123456789abcdu,
    };
    for (std::uint64_t n : nans) {
        out.push_back(doubleOf(n));
        out.push_back(doubleOf(n | 0x8000000000000000u));
    }
    return out;
}

std::vector<std::uint32_t> specialFloatBits()
{
    const std::uint32_t bases[] = {
        0x00000000u, 0x00000001u, 0x00000002u, 0x00000003u, 0x00400000u, 0x007ffffeu, 0x007fffffu,
        0x00800000u, 0x00800001u, 0x3f800000u, 0x4b800000u, 0x4effffffu, 0x4f000000u, 0x4f800000u,
        0x7f7fffffu, 0x7f800000u, // infinity
        0x7f800001u, 0x7fa00000u, 0x7fbfffffu, 0x7fc00000u, 0x7fc00001u, 0x7fffffffu, // NaNs
    };
    std::vector<std::uint32_t> out;
    for (std::uint32_t b : bases) {
        out.push_back(b);
        out.push_back(b | 0x80000000u);
    }
    return out;
}

std::vector<std::int32_t> specialInts()
{
    std::vector<std::int32_t> out = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, INT32_MAX - 1};
    for (int s = 1; s < 31; ++s) {
        const std::int32_t p = static_cast<std::int32_t>(1u << s);
        for (std::int32_t v : {p - 1, p, p + 1})
            out.insert(out.end(), {v, -v});
    }
    return out;
}

// Under emulation the plain conversions are slow library calls; a quarter of the samples still
// reaches every exponent many times over.
#if defined(__arm__)
constexpr unsigned kRandom = 1u << 19;
#else
constexpr unsigned kRandom = 1u << 21;
#endif

} // namespace

TEST(BitConversions, SpecialValuesMatchThePlainConversions)
{
    Mismatches m;
    for (double v : specialDoubles())
        checkDouble(v, m);
    for (std::uint32_t u : specialFloatBits())
        checkFloatBits(u, m);
    for (std::int32_t i : specialInts())
        checkInt(i, m);
    EXPECT_EQ(m.count, 0u) << m.first;
}

TEST(BitConversions, RandomDoublesMatchThePlainConversions)
{
    std::mt19937_64 random(20);
    Mismatches m;
    for (unsigned n = 0; n < kRandom; ++n) {
        const std::uint64_t r = random();
        // Any pattern at all.
        checkDouble(doubleOf(r), m);
        // Exponents from below float's subnormals to beyond its range, which covers the int32 and
        // uint32 ranges too.
        const std::uint64_t exponent = 860 + (r >> 52) % 300;
        const std::uint64_t mixed = (r & 0x800fffffffffffffu) | exponent << 52;
        checkDouble(doubleOf(mixed), m);
        // The same with the bits float drops at exactly half, or one step either side of it.
        const std::uint64_t tail = (r >> 40) % 3 + 0x0fffffffu;
        checkDouble(doubleOf((mixed & ~std::uint64_t(0x1fffffff)) | tail), m);
        // Exact halfway points between float subnormals: (2k + 1) units of 2^-150.
        const double half = std::ldexp(static_cast<double>(2 * (r & 0xffffffu) + 1), -150);
        checkDouble(r >> 63 ? -half : half, m);
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}

TEST(BitConversions, RandomFloatsAndIntegersMatchThePlainConversions)
{
    std::mt19937 random(20);
    Mismatches m;
    for (unsigned n = 0; n < kRandom; ++n) {
        const std::uint32_t r = random();
        checkFloatBits(r, m);
        // Subnormals and NaNs are rare among random patterns: force each of them too.
        checkFloatBits(r & 0x807fffffu, m);
        checkFloatBits(r | 0x7f800000u, m);
        std::int32_t i;
        std::memcpy(&i, &r, 4);
        checkInt(i, m);
        checkInt(i >> (r % 31), m); // small magnitudes too
    }
    EXPECT_EQ(m.count, 0u) << m.first;
}
