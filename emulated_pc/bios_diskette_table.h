// The emulated BIOS ROM's own diskette parameter table and where it lies.
#pragma once

#include <stdint.h>

#include "run/pc_services.h"

// The value vector 1Eh holds at start-up.
inline constexpr FarAddress kBiosDisketteTableAddress{0xEFC7, 0xF000};

// The 11 bytes found there, as a PC BIOS ROM carries them for its diskette service.
inline constexpr uint8_t kBiosDisketteTable[11] = {0xCF, 0x02, 0x25, 0x02, 0x08, 0x2A,
                                                   0xFF, 0x50, 0xF6, 0x19, 0x04};
