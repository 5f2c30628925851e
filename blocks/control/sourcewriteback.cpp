/*
 * Follows a linked input back to the record that feeds it, takes the first target row with that
 * record's function number and writes the value to the record's point in the row's form. A failed
 * check returns without writing or setting a flag.
 */
#include "sourcewriteback.h"

namespace blk {

void SourceWriteBack(Block &b, int k, double v, const WriteBackTarget *targets, unsigned count)
{
    if (k < 1 || k > 6)
        return;
    const unsigned char *head = b.head();
    if (!((le::u16(head + rec::linkMask) >> (k - 1)) & 1u))
        return;
    const std::uint64_t link = le::u32(head + rec::input + 4 * (k - 1));
    // The link is an offset into the element table, and subtracting output1 gives the start of its
    // record. Testing link < output1 first keeps that subtraction from going below zero.
    if (link < rec::output1 || (link - rec::output1) % rec::size != 0 ||
        link - rec::output1 + rec::size > kAreaSize[ElementTable])
        return;
    const unsigned char *source = b.area(ElementTable) + (link - rec::output1);
    const unsigned funcNo = le::u16(source + rec::funcNo);
    const unsigned p = le::u16(source + rec::pointNo);

    for (unsigned i = 0; i < count; ++i) {
        const WriteBackTarget &t = targets[i];
        if (t.funcNo != funcNo)
            continue;
        if (p == 0 || p > t.maxPoint)
            return;
        // Narrowed before the form is chosen, so an Int point given 16777217 receives 16777216.
        const float value = conv::toFloat(v);
        switch (t.form) {
        case WriteBackTarget::Float:
            if (unsigned char *point = b.point(t.area, p, 4))
                le::putF32(point, value);
            break;
        case WriteBackTarget::Int:
            if (unsigned char *point = b.point(t.area, p, 4))
                le::putI32(point, conv::toInt32(static_cast<double>(value)));
            break;
        case WriteBackTarget::ClearByte:
            if (unsigned char *point = b.point(t.area, p, 1))
                *point = 0;
            break;
        }
        return;
    }
}

} // namespace blk
