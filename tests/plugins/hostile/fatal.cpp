// A plug-in whose block ends the process through Qt's fatal message, as a library that finds its
// own state broken does.
#include "block.h"

#include <QtGlobal>

VAM_BLOCK(Fatal)
{
    static_cast<void>(b);
    qFatal("block state broken beyond repair");
}
