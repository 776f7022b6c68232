// Writes a track's sectors as MFM cells, laid out as a PC formats a
// double-density track: the index gap and mark, then for each sector its
// ID field, gap, data field and gap, and filler to the end of the turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/sector_map.h"

struct EncodedCells {
    std::vector<uint8_t> bits;  // the earliest cell in the most significant bit
    std::size_t count = 0;
};

// One revolution of `track` in `cellsPerTurn` cells (100,000 for a
// double-density disk). A sector with `dataError` gets a wrong data CRC, one
// with `idError` a wrong ID CRC, one without data no data field, a deleted
// one an F8h mark; a sector without an ID field gets only its data field.
EncodedCells encodeMfmTrack(const Track& track, std::size_t cellsPerTurn = 100'000);
