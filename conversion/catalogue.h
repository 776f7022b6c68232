// The catalogue of known scenery disks and the scenery file name it completes.
#pragma once

#include "run/run_state.h"

inline constexpr uint8_t kCatalogueSize = 12;

// Indexed by the entry's place, a = 0 to l = 11.
extern const uint8_t CatalogueBlockCounts[kCatalogueSize];
extern const char CatalogueExtensions[kCatalogueSize][4];

// Copies the entry's whole extension field into the file name and sets the
// write count to its block count.
void applyCatalogueChoice(RunState& run, uint8_t index);

// Puts the destination drive letter ('A' to 'L') at the start of the file name.
void setDestinationLetter(RunState& run, uint8_t letter);
