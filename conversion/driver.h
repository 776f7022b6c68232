// The conversion driver: owns the run from start-up to the return to DOS.
#pragma once

#include "run/run_state.h"

// The drives each drive prompt takes: the source A to P, the destination A to L.
inline constexpr uint8_t kSourceDriveLimit = 16;
inline constexpr uint8_t kDestinationDriveLimit = 12;

// Prepares a fresh run on `pc`: the echo texts and the file name as they
// stand before the first prompt.
void startRun(RunState& run, PcServices& pc);

// The whole run: start-up, three prompts, read phase, writer. Never returns.
[[noreturn]] void runConversion(RunState& run);
