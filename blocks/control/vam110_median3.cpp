#include "block.h"

// The smallest of the three pairwise maxima. State3 and State4 lie beyond the one record the
// element has: they are frame scratch, written before they are read.
VAM_BLOCK(Median3)
{
    auto max = [](double a, double c) { return a >= c ? a : c; };
    auto min = [](double a, double c) { return a <= c ? a : c; };
    b.State(1) = max(b.In(1), b.In(2));
    b.State(2) = max(b.In(2), b.In(3));
    b.State(3) = max(b.In(1), b.In(3));
    b.State(4) = min(b.State(1), b.State(2));
    b.Out(1) = min(b.State(4), b.State(3));
}
