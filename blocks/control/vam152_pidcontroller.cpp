/*
 * Runs the routine the PI block uses, here with kPidPins.
 */
#include "picontroller.h"

VAM_BLOCK(PidController) { blk::runController(b, blk::kPidPins); }
