/*
 * Adds before it subtracts: 5, 3 and 2 give 6.
 */
#include "block.h"

VAM_BLOCK(AddSub) { b.Out(1) = (b.In(1) + b.In(2)) - b.In(3); }
