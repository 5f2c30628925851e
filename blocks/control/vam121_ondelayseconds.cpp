/*
 * Hands the block to the shared on-delay routine, timed in seconds.
 */
#include "delaytimer.h"

VAM_BLOCK(OnDelaySeconds) { delaytimer::onDelay(b, delaytimer::kSeconds); }
