// Text on the screen through the BIOS teletype (INT 10h function 0Eh): the
// one way KSCONV.COM and the small DOS programs beside it print.
#pragma once

#include <stdint.h>

#include "platform/dos/registers.h"

// One character on display page 0, through the caller's register block (the
// program keeps its one block off the stack).
void teletype(Registers& regs, uint8_t character);

// Every character of the NUL-ended `text`.
void teletypeText(const char* text);
