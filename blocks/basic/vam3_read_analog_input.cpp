#include "pointaccess.h"

using namespace pointaccess;

// Repeats for its own output the input forcing that the engine applies to the image.
VAM_BLOCK(ReadAnalogInput)
{
    const unsigned char *image = validPoint(b, AiImage, 4);
    if (!image) {
        b.Out(1) = 0.0;
        return;
    }
    const unsigned p = b.pointNo();
    double v = le::f32(image);
    const double force = le::f32(b.point(AiForceValue, p, 4));
    const unsigned char flag = *b.point(AiForceFlag, p, 1);
    b.forceValue1() = force;
    if (flag == 1) {
        b.status() = static_cast<std::uint16_t>(b.status() | statusbit::forceOutput1);
        v = force;
    }
    if (flag == 0)
        b.status() = 0;
    // Any other flag leaves the status word as loaded.
    b.Out(1) = v;
}
