// Compiled for a 32-bit target (the board, or the host with -m32): the static assertions of vam.h
// then pin the 2016-byte frame of the target.
#include "vam.h"

static_assert(sizeof(void *) == 4, "built for a 32-bit target");
static_assert(sizeof(TIOWFO) == 2016, "frame size");
static_assert(offsetof(TIOWFO, scratch) == 2012, "frame layout");
static_assert(sizeof(TDataP) == 4 * 47, "areas table");
