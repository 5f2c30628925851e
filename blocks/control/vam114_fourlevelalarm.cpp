#include "block.h"

// Up to four alarm levels (HH, H, L, LL) with one hysteresis; at most one level shows. Which band
// rules apply depends on which levels are enabled, so each enable combination is a row of rules.
namespace {

enum Level : unsigned { HH = 1, H = 2, L = 4, LL = 8 };

// The points a rule compares x with: the limits and their clear points.
enum Bound { Free, A, AminusH, B, BminusH, C, CplusH, D, DplusH, BoundCount };

enum class Act { HH, H, L, LL, None, HUnlessHH, LUnlessLL };

// x lies above lo and below hi, each strict or not; a Free side is not tested.
struct Rule {
    Bound lo;
    bool loStrict;
    Bound hi;
    bool hiStrict;
    Act act;
};

struct Order {
    Bound upper;
    Bound lower;
};

struct Combination {
    unsigned levels;
    Order order[3]; // each must hold strictly; {Free, Free} ends the list
    Rule rules[7];  // the first that matches applies; a rule with both sides Free ends the list
};

constexpr Rule above(Bound v, Act a) { return {v, true, Free, false, a}; }
constexpr Rule below(Bound v, Act a) { return {Free, false, v, true, a}; }
constexpr Rule atMost(Bound v, Act a) { return {Free, false, v, false, a}; }
constexpr Rule atLeast(Bound v, Act a) { return {v, false, Free, false, a}; }
constexpr Rule within(Bound lo, Bound hi, Act a) { return {lo, false, hi, false, a}; }
constexpr Rule inside(Bound lo, Bound hi, Act a) { return {lo, true, hi, true, a}; }

// One row per enable combination: single levels, pairs, triples, all four.
const Combination kCombinations[] = {
    {HH, {}, {above(A, Act::HH), atMost(AminusH, Act::None)}},
    {H, {}, {above(B, Act::H), atMost(BminusH, Act::None)}},
    {L, {}, {below(C, Act::L), atLeast(CplusH, Act::None)}},
    {LL, {}, {below(D, Act::LL), atLeast(DplusH, Act::None)}},

    {HH | H, {{A, B}},
     {above(A, Act::HH), within(AminusH, A, Act::HUnlessHH), inside(B, AminusH, Act::H),
      atMost(BminusH, Act::None)}},
    {HH | L, {{A, C}}, {below(C, Act::L), above(A, Act::HH), within(CplusH, AminusH, Act::None)}},
    {HH | LL, {{A, D}}, {below(D, Act::LL), above(A, Act::HH), within(DplusH, AminusH, Act::None)}},
    {H | L, {{B, C}}, {below(C, Act::L), above(B, Act::H), within(CplusH, BminusH, Act::None)}},
    {H | LL, {{B, D}}, {below(D, Act::LL), above(B, Act::H), within(DplusH, BminusH, Act::None)}},
    {L | LL, {{C, D}},
     {below(D, Act::LL), within(D, DplusH, Act::LUnlessLL), inside(DplusH, C, Act::L),
      atLeast(CplusH, Act::None)}},

    {HH | H | L, {{A, B}, {B, C}},
     {above(A, Act::HH), within(AminusH, A, Act::HUnlessHH), inside(B, AminusH, Act::H), below(C, Act::L),
      within(CplusH, BminusH, Act::None)}},
    {HH | H | LL, {{A, B}, {B, D}},
     {above(A, Act::HH), within(AminusH, A, Act::HUnlessHH), inside(B, AminusH, Act::H), below(D, Act::LL),
      within(DplusH, BminusH, Act::None)}},
    {HH | L | LL, {{A, C}, {C, D}},
     {above(A, Act::HH), inside(DplusH, C, Act::L), within(D, DplusH, Act::LUnlessLL), below(D, Act::LL),
      within(CplusH, AminusH, Act::None)}},
    {H | L | LL, {{B, C}, {C, D}},
     {above(B, Act::H), inside(DplusH, C, Act::L), within(D, DplusH, Act::LUnlessLL), below(D, Act::LL),
      within(CplusH, BminusH, Act::None)}},

    {HH | H | L | LL, {{A, B}, {B, C}, {C, D}},
     {above(A, Act::HH), within(AminusH, A, Act::HUnlessHH), inside(B, AminusH, Act::H), inside(DplusH, C, Act::L),
      within(D, DplusH, Act::LUnlessLL), below(D, Act::LL), within(CplusH, BminusH, Act::None)}},
};

unsigned levelCount(unsigned levels)
{
    unsigned n = 0;
    for (; levels != 0; levels &= levels - 1)
        ++n;
    return n;
}

bool isEnd(const Rule &r) { return r.lo == Free && r.hi == Free; }

bool matches(const Rule &r, double x, const double *v)
{
    if (r.lo != Free && !(r.loStrict ? x > v[r.lo] : x >= v[r.lo]))
        return false;
    if (r.hi != Free && !(r.hiStrict ? x < v[r.hi] : x <= v[r.hi]))
        return false;
    return true;
}

void show(blk::Block &b, int alarm) // alarm 1..4 = Out1..Out4, 0 = none
{
    for (int j = 1; j <= 4; ++j)
        b.Out(j) = blk::truth(j == alarm);
}

void apply(blk::Block &b, Act act)
{
    switch (act) {
    case Act::HH: show(b, 1); break;
    case Act::H: show(b, 2); break;
    case Act::L: show(b, 3); break;
    case Act::LL: show(b, 4); break;
    case Act::None: show(b, 0); break;
    case Act::HUnlessHH:
        if (b.Out(1) == 0.0)
            show(b, 2);
        break;
    case Act::LUnlessLL:
        if (b.Out(4) == 0.0)
            show(b, 3);
        break;
    }
}

void run(blk::Block &b, const Combination &c, const double *v)
{
    for (const Order &o : c.order) {
        if (o.upper == Free)
            break;
        if (!(v[o.upper] > v[o.lower])) {
            show(b, 0);
            b.Out(5) = 1.0;
            return;
        }
    }
    b.Out(5) = 0.0;
    const double x = b.In(1);
    for (const Rule &r : c.rules) {
        if (isEnd(r))
            return;
        if (matches(r, x, v)) {
            apply(b, r.act);
            return;
        }
    }
}

} // namespace

VAM_BLOCK(FourLevelAlarm)
{
    const double h = b.In(11);
    double v[BoundCount];
    v[Free] = 0.0;
    v[A] = b.In(2);
    v[AminusH] = b.In(2) - h;
    v[B] = b.In(4);
    v[BminusH] = b.In(4) - h;
    v[C] = b.In(6);
    v[CplusH] = b.In(6) + h;
    v[D] = b.In(8);
    v[DplusH] = b.In(8) + h;

    const double enable[4] = {b.In(3), b.In(5), b.In(7), b.In(9)};
    unsigned enabled = 0;
    for (unsigned i = 0; i < 4; ++i) {
        if (enable[i] != 0.0)
            enabled |= 1u << i;
    }
    const double sum = ((enable[0] + enable[1]) + enable[2]) + enable[3];

    if (sum == 0.0) {
        for (int j = 1; j <= 5; ++j)
            b.Out(j) = 0.0;
    } else if (sum == 1.0 || sum == 2.0 || sum == 3.0 || sum == 4.0) {
        // A single level has no order to check, so its rows never raise the error.
        const unsigned size = static_cast<unsigned>(sum);
        for (const Combination &c : kCombinations) {
            if (levelCount(c.levels) == size && (enabled & c.levels) == c.levels)
                run(b, c, v);
        }
    }
    b.paramError(b.Out(5) != 0.0);
}
