// The console dialogue: keys in, the prompt cycle, and the way out.
#pragma once

#include "run/run_state.h"

// Shows the prompt until a key from 'A' to 'A' + limit - 1 (either case)
// arrives, echoing every key before judging it; gives the key's index.
uint8_t askChoice(RunState& run, const char* prompt, char* echo, uint8_t keyPosition,
                  uint8_t limit);

// The one way out: back to DOS with status 0. Esc at a prompt takes it too.
[[noreturn]] void exitRun(RunState& run);
