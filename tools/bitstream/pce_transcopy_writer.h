// Writes sector maps as PCE sector (PSI) and bitstream (PRI) images and as
// TransCopy (TC) images, for fixtures and fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/sector_map.h"

namespace bitstream {

// A PSI file: a SECT chunk per sector (a fill byte for a sector of one
// repeated byte, a DATA chunk otherwise), an IBMM chunk where the ID differs
// from the track's place or the sector carries a fault.
std::vector<uint8_t> writePsi(const SectorMap& map);

// A PRI file: each track's cells from encodeMfmTrack() at its data rate, padded to at least
// `cellsPerTrack`.
std::vector<uint8_t> writePri(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

// A TC file: the same cells at 256-byte boundaries behind the track tables.
std::vector<uint8_t> writeTc(const SectorMap& map, std::size_t cellsPerTrack = 100'000);

}  // namespace bitstream
