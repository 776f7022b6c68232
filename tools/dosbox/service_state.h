// DISKETTE.COM's resident state: set by the installation, read by the
// INT 13h handler, and found at the same offsets by DISKETTE /U.
#pragma once

#include <stdint.h>

#include "tools/dosbox/diskette_read.h"

extern "C" {
// Defined in int13_entry.S.
extern const char serviceSignature[24];
extern uint16_t previousInt13[2];
extern uint16_t serviceResultAx;
void int13Entry();

// Defined in diskette_service.cpp.
extern uint8_t servedDrive;
extern uint16_t mapHandle;
extern uint16_t logHandle;
extern uint16_t inDosSegment;
extern uint16_t inDosOffset;
extern diskette::MapIndex mapIndex;
}
