#include "block.h"

// Three redundant measurements with bad flags: votes on the pairwise deviations when all are
// good, combines the good pair when one is bad, takes the last good one when two are bad.

namespace {

// 1 bad, 0 good, -1 neither.
int flag(double v) { return blk::isOn(v) ? 1 : blk::isOff(v) ? 0 : -1; }

bool deviate(double p, double q, double limit)
{
    const double d = p - q;
    return d > limit || d < -limit;
}

void oneBad(blk::Block &b, double p, double q)
{
    if (deviate(p, q, b.In(8))) {
        b.Out(2) = 1.0;
        return;
    }
    const double mode = b.In(7);
    if (mode == 0.0)
        b.Out(1) = (p + q) / 2;
    else if (mode == 1.0)
        b.Out(1) = p > q ? q : p;
    else if (mode == 2.0 || mode == 3.0)
        b.Out(1) = p > q ? p : q;
    b.Out(2) = 0.0;
}

void allAgree(blk::Block &b)
{
    const double x = b.In(1), y = b.In(3), z = b.In(5);
    const double mode = b.In(7);
    if (mode == 0.0) {
        b.Out(1) = ((x + y) + z) / 3;
    } else if (mode == 1.0) {
        const double m = x > y ? y : x;
        b.Out(1) = z > m ? m : z;
    } else if (mode == 2.0) {
        const double m = x > y ? x : y;
        b.Out(1) = z > m ? z : m;
    } else if (mode == 3.0) {
        const double p = x > y ? x : y;
        const double q = x > z ? x : z;
        const double r = y > z ? y : z;
        const double e = p < q ? p : q;
        b.Out(1) = r < e ? r : e;
    } else if (mode == 4.0) {
        b.Out(1) = x;
    } else if (mode == 5.0) {
        b.Out(1) = y;
    } else if (mode == 6.0) {
        b.Out(1) = z;
    }
}

void vote(blk::Block &b)
{
    const double x = b.In(1), y = b.In(3), z = b.In(5), limit = b.In(8);
    const int code = (deviate(x, y, limit) ? 4 : 0) | (deviate(x, z, limit) ? 2 : 0) | (deviate(y, z, limit) ? 1 : 0);
    b.Out(2) = 0.0;
    switch (code) {
    case 7: b.Out(2) = 1.0; break;  // all three disagree
    case 3: b.Out(1) = (x + y) / 2; break; // C is out
    case 5: b.Out(1) = (x + z) / 2; break; // B is out
    case 6: b.Out(1) = (y + z) / 2; break; // A is out
    case 4: b.Out(1) = z; break;    // only A and B disagree: C agrees with both
    case 2: b.Out(1) = y; break;
    case 1: b.Out(1) = x; break;
    default: allAgree(b); break;
    }
}

} // namespace

VAM_BLOCK(TripleSignalSelector)
{
    const int fa = flag(b.In(2)), fb = flag(b.In(4)), fc = flag(b.In(6));
    if (fa < 0 || fb < 0 || fc < 0)
        return;
    const int bad = fa + fb + fc;
    b.Out(3) = bad;
    if (bad == 3) {
        b.Out(2) = 1.0;
    } else if (bad == 2) {
        b.Out(1) = fa == 0 ? b.In(1) : fb == 0 ? b.In(3) : b.In(5);
        b.Out(2) = 0.0;
    } else if (bad == 1) {
        if (fa)
            oneBad(b, b.In(3), b.In(5));
        else if (fb)
            oneBad(b, b.In(1), b.In(5));
        else
            oneBad(b, b.In(1), b.In(3));
    } else {
        vote(b);
    }
}
