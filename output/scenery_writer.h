// The scenery file writer: the first WriteCount staged blocks, in chunks of
// at most 32 blocks, into the file the dialogue named.
#pragma once

#include "run/run_state.h"

// Creates, writes and closes the scenery file. Prints nothing on success;
// any failure, a short write included, gives the disk-error report.
void writeSceneryFile(RunState& run);
