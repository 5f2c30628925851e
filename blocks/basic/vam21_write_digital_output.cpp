#include "pointaccess.h"

using namespace pointaccess;

// A forced output gets its force byte as stored, not reduced to 0 or 1.
VAM_BLOCK(WriteDigitalOutput)
{
    unsigned char *image = validPoint(b, DoImage, 1);
    if (!image)
        return;
    const unsigned p = b.pointNo();
    unsigned char v = blk::nonZero(b.In(1)) ? 1 : 0;
    if (*b.point(DoForceFlag, p, 1) == 1)
        v = *b.point(DoForceValue, p, 1);
    *image = v;
}
