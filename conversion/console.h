// The console dialogue: keys in, texts out, and the prompt cycle.
#pragma once

#include "conversion/run_state.h"

// Prints a zero-terminated text byte by byte through the BIOS teletype.
void printText(RunState& run, const char* text);

// Shows the prompt until a key from 'A' to 'A' + limit - 1 (either case)
// arrives, echoing every key before judging it; gives the key's index.
uint8_t askChoice(RunState& run, const char* prompt, char* echo, uint8_t keyPosition,
                  uint8_t limit);

// The end of a read or a write that failed: puts the diskette vector back as
// found, then prints "disk error".
void reportDiskError(RunState& run);

// The one way out: back to DOS with status 0. Esc at a prompt takes it too.
[[noreturn]] void exitRun(RunState& run);
