/*
 * Runs the shared controller routine with the pin assignment kPiPins.
 */
#include "picontroller.h"

VAM_BLOCK(PiController) { blk::runController(b, blk::kPiPins); }
