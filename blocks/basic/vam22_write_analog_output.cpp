#include "pointaccess.h"

#include <cstring>

using namespace pointaccess;

// A forced output gets the four bytes of its force value as stored.
VAM_BLOCK(WriteAnalogOutput)
{
    unsigned char *image = validPoint(b, AoImage, 4);
    if (!image)
        return;
    const unsigned p = b.pointNo();
    if (*b.point(AoForceFlag, p, 1) == 1)
        std::memcpy(image, b.point(AoForceValue, p, 4), 4);
    else
        le::putF32(image, conv::toFloat(b.In(1)));
}
