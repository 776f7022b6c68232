// The DOS calls DISKETTE.COM makes, each through intcall: files by handle,
// the current PSP, interrupt vectors, and text on the screen.
#pragma once

#include <stdint.h>

#include "platform/dos/registers.h"

// The offset of an object in the program's own segment.
uint16_t offsetOf(const void* object);

// INT 21h with `regs`; true when the carry flag came back clear.
bool dos(Registers& regs);

uint16_t currentPsp();
void setPsp(uint16_t psp);

bool seek(uint16_t handle, uint32_t position);
// Reads (3Fh) or writes (40h) `count` bytes at segment:offset; true only when all moved.
bool transferBytes(uint8_t function, uint16_t handle, uint16_t segment, uint16_t offset,
                   uint16_t count);
bool readFile(uint16_t handle, void* to, uint16_t count);
bool writeFile(uint16_t handle, const void* from, uint16_t count);
void closeFile(uint16_t handle);

void getVector(uint8_t number, uint16_t& segment, uint16_t& offset);
void setVector(uint8_t number, uint16_t segment, uint16_t offset);
