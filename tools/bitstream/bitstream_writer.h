// Writes sector maps as MFM bitstream images (HFE, 86F, HxC MFM, MAME MFI), for fixtures:
// each track laid out as a PC formats it, with the faults its sectors carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/sector_map.h"

namespace bitstream {

// Each writer takes its tracks from encodeMfmTrack() at their data rate
// (trackTiming()), at least `cellsPerTrack` cells each, and a header that
// gives one rate for the disk gives its first track's.
//
// An HFE revision 0 file ("HXCPICFE") of `cylinders` x 2 sides; tracks the
// map lacks are written blank (gap bytes only).
std::vector<uint8_t> writeHfe(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

// An 86F 2.12 file with total cell counts; each cylinder stored at thin
// tracks 2c and 2c+1, as 86Box stores a 48-tpi disk.
std::vector<uint8_t> writeF86(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

// An HxC MFM file ("HXCMFM"), two sides per cylinder, MSB-first cells.
std::vector<uint8_t> writeHxcMfm(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

// A MAME floppy image, version 2 ("MAMEFLOPPYIMAGE"): each track's cells as
// flux positions a cell apart (2,000 units for a double-density track, 1,000
// for a high-density one), zlib-compressed.
std::vector<uint8_t> writeMfi(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

}  // namespace bitstream
