/*
 * Runs the same shared on-delay routine as the seconds block, in minutes.
 */
#include "delaytimer.h"

VAM_BLOCK(OnDelayMinutes) { delaytimer::onDelay(b, delaytimer::kMinutes); }
