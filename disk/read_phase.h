// The read phase: boot track, then blocks 0 to 254 into the staging area,
// with retries and drive resets, ending with one outcome report.
#pragma once

#include "run/run_state.h"

void readSourceDisk(RunState& run);

// The end of a read or a write that failed: puts the diskette vector back as
// found, then prints "disk error".
void reportDiskError(RunState& run);
