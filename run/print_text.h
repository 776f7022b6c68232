// The one way a text reaches the screen.
#pragma once

#include "run/run_state.h"

// Prints a zero-terminated text byte by byte through the BIOS teletype.
void printText(RunState& run, const char* text);
