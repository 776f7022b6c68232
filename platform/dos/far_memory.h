// Named helpers for memory outside the program's own segment; no other code
// touches a segment register. Implemented in far_memory.S.
#pragma once

#include <stdint.h>

extern "C" {

// Copies `count` bytes from the program's data to `segment`:0000.
void copyToSegment(uint16_t segment, const void* from, uint16_t count);

// Sets `count` bytes from `segment`:0000 to zero.
void clearSegment(uint16_t segment, uint16_t count);

uint16_t readFarWord(uint16_t segment, uint16_t offset);
void writeFarWord(uint16_t segment, uint16_t offset, uint16_t value);

// Far jump to offset 0 of the program segment prefix, where INT 20h ends
// the program. Implemented in crt0.S.
[[noreturn]] void leaveProgram();
}
