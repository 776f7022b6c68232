// The console dialogue: keys in, texts out, and the prompt cycle.
#pragma once

#include "conversion/run_state.h"

// Prints a zero-terminated text byte by byte through the BIOS teletype.
void printText(RunState& run, const char* text);

// Waits for a key. Esc ends the run; codes of 97 and more are folded down by 32.
uint8_t readKey(RunState& run);

// Shows the prompt until a key from 'A' to 'A' + limit - 1 (either case)
// arrives, echoing every key before judging it; gives the key's index.
uint8_t askChoice(RunState& run, const char* prompt, char* echo, uint8_t keyPosition,
                  uint8_t limit);
