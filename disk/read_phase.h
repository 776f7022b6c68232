// The read phase: boot track, then blocks 0 to 254 into the staging area,
// with retries and drive resets, ending with one outcome report.
#pragma once

#include "conversion/run_state.h"

void readSourceDisk(RunState& run);
