// 40-track disks imaged in an 80-track drive: every track sits on an even
// physical cylinder 2c with ID cylinder c, and the odd cylinders between are
// empty or catch the neighbouring track. Every reader's map passes through
// here, so the emulated 40-track drive finds cylinder c at 2c.
#pragma once

#include <string>

#include "image/sector_map.h"

enum class Stepping {
    Automatic,  // decided from the map
    Double,     // --double-step
    Single,     // --single-step
};

struct SteppingDecision {
    bool doubleStep = false;
    std::string why;  // one clause, for the trace, the report and --inspect
};

// Looks at the map (and the choice) and says which stepping fits. When the
// map holds only some of an image's tracks, `highest` is the highest
// physical cylinder the image has, for the reason's wording.
SteppingDecision decideStepping(const SectorMap& map, Stepping choice, int highest = -1);

// Keeps the tracks on even physical cylinders, each moved to cylinder / 2,
// and drops the odd ones.
void applyDoubleStep(SectorMap& map);
