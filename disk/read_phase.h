// The read phase: boot track, then blocks 0 to 254 into the staging area,
// with retries and drive resets, ending with one outcome report.
#pragma once

#include "conversion/run_state.h"

void readSourceDisk(RunState& run);
void readBootTrack(RunState& run);

// Reads block `block` and copies it into its slot; true when it failed all
// its attempts, and the slot is then untouched.
bool stageBlock(RunState& run, BlockNumber block);

// Reads block `block` into the start of the I/O buffer; true when it failed
// all its attempts.
bool readBlock(RunState& run, BlockNumber block);

void resetDrive(RunState& run, DriveIndex drive);

void reportGoodDiskOperation(RunState& run);
void reportDiskError(RunState& run);
