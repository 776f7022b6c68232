// The command tail of a program started by helper_start.S, as DOS leaves it in the PSP.
#pragma once

#include <stdint.h>

// Byte 0: the length; then the text (usually starting with a space); then 13.
extern "C" const uint8_t commandTail[128];
