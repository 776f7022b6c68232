// Writes sector maps as MFM bitstream images (HFE v1, 86F), for fixtures:
// each track laid out as a PC formats it, with the faults its sectors carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/sector_map.h"

namespace bitstream {

// One revolution of MFM cells, the first cell in the most significant bit of
// the first byte; at least `minimumCells` cells (a 250 kbit/s, 300 rpm track
// is 100,000). A sector with `dataError` gets a wrong data CRC, one with
// `idError` a wrong ID CRC; one without an ID field is written as a data
// field alone; one without data as an ID alone.
std::vector<uint8_t> encodeTrack(const Track& track, std::size_t minimumCells = 100'000);

// Each writer pads every track to at least `cellsPerTrack` cells.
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
// flux positions 2,000 units apart (250 kbit/s at 300 rpm), zlib-compressed.
std::vector<uint8_t> writeMfi(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

}  // namespace bitstream
