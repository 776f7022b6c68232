// A scenery disk image put into a simulated Greaseweazle's drive as flux: at
// 300 rpm, or in a 360 rpm 80-track drive (every track on an even cylinder),
// with one sector that reads well only from its third capture on.
#pragma once

#include <functional>
#include <optional>

#include "image/flux/flux_track.h"
#include "image/sector_map.h"

// How the disk sits in the drive.
struct DiskPlacement {
    double speed = 1.0;       // 1.2: a 300 rpm disk in a 360 rpm drive
    bool doubleStep = false;  // a 40-track disk in an 80-track drive
};

// A sector by its ID field.
struct SectorPlace {
    unsigned cylinder = 0;
    unsigned head = 0;
    unsigned sectorId = 0;
};

// Each track of `disk` as one revolution of flux, told to `put` with its
// physical place and the capture from which it is the recording read; the
// sector `weak`, when given, has a CRC error until the third capture.
void playDisk(const SectorMap& disk, const DiskPlacement& form,
              const std::optional<SectorPlace>& weak,
              const std::function<void(unsigned cylinder, unsigned head, const FluxTrack& turn,
                                       unsigned fromCapture)>& put);
