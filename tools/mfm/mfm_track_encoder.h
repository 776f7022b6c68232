// Writes a track's sectors as MFM cells, laid out as a PC formats a
// track at its data rate: gap 4a, the index mark and gap 1, then for each
// sector its ID field, gap 2, data field and gap 3, and gap 4b to the end of
// the turn. Every fixture that holds cells (bitstream and flux images, the
// simulated drive) takes its tracks from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/mfm/packed_cells.h"
#include "image/sector_map.h"

// The lengths of the layout in bytes (each byte is 16 cells), as found on a
// reference PC disk: gap 4a, the sync run before each mark, gap 1, gap 2.
inline constexpr std::size_t kMfmGap4a = 80;
inline constexpr std::size_t kMfmSyncBytes = 12;
inline constexpr std::size_t kMfmGap1 = 50;
inline constexpr std::size_t kMfmGap2 = 22;

// Gap 3 after a sector of 128 << `sizeCode` bytes: 84 after the 512-byte
// sectors of a PC track, shorter after larger ones so that five 1024-byte
// sectors leave room to spare.
constexpr std::size_t mfmGap3(uint8_t sizeCode) {
    return sizeCode >= 3 ? 60 : 84;
}

// How a track is recorded at its data rate: the length of a cell and the
// cells one revolution holds.
struct TrackTiming {
    unsigned kbps = 250;
    double cellNs = 2000;
    std::size_t cellsPerTurn = 100'000;
};

// The timing of `track` at the rate its image states (else the rate its flux
// showed, else 250 kbit/s): 250 kbit/s is 2 µs cells, 100,000 to a turn of a
// 300 rpm drive; 300 kbit/s a double-density disk turning at 360 rpm, 1.667 µs
// cells, 100,000 to a turn; 500 kbit/s a high-density disk at 300 rpm, 1 µs
// cells, 200,000 to a turn (12,500 bytes).
TrackTiming trackTiming(const Track& track);

// One revolution of `track` in at least `cellsPerTurn` cells (100,000 for a
// double-density disk at 300 rpm): a shorter track is filled with gap bytes
// to exactly that many cells, a longer one is kept whole.
//
// The faults a sector carries are written as a controller would find them:
// `idError` gives the ID field a wrong CRC (its data field is still written,
// as on a disk whose ID alone was damaged), `dataError` a wrong data CRC;
// without `hasIdField` only the data field is written, without `hasData` only
// the ID; `deleted` writes an F8h mark. The data field holds `data` as stored:
// a sector stored short ends early, and its CRC fails when read.
//
// The cells may number up to the larger of `cellsPerTurn` and kMaxTrackCells;
// a track that needs more stops the program rather than lose cells.
PackedCells encodeMfmTrack(const Track& track, std::size_t cellsPerTurn = 100'000);
