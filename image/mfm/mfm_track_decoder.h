// From a track's MFM bit cells to the sectors on it, as a PC controller would
// find them: A1 sync marks (cells 4489h) at any cell offset, ID fields with
// their CRC, data and deleted-data fields with theirs.
//
// What the Track records, sector by sector in the order they pass the head:
// - an ID with a good CRC and its data field: the data, `dataError` when the
//   data CRC fails, `deleted` for a deleted-data mark;
// - an ID with a good CRC and no data field in the window after it:
//   `hasData` false;
// - an ID with a bad CRC: `idError` and `dataError` (a controller that
//   matches it ends with a CRC error), its C H R N as read, no data;
// - a data field no good ID owns: `hasIdField` false, its data kept, its
//   C H R N zero; no read can find it.
// A track with FM address marks and no MFM ones is marked
// `frequencyModulation` and holds no sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/mfm/packed_cells.h"
#include "image/sector_map.h"

struct MfmDecodeOptions {
    // The cells are one revolution from the index: a sector that starts before
    // the end and runs past it is completed from the track's beginning.
    bool wrapAround = true;
    // The cells span several revolutions: keep one copy of each ID (C H R N),
    // the first whose data is good, else the first seen.
    bool mergeRepeats = false;
};

// Counts of what the search found, for traces and inspection.
struct MfmTrackReport {
    unsigned idFields = 0;
    unsigned idCrcErrors = 0;
    unsigned dataFields = 0;
    unsigned dataCrcErrors = 0;
    unsigned idsWithoutData = 0;
    unsigned dataWithoutId = 0;
    unsigned fmMarks = 0;
    bool markLimitReached = false;
};

// More address marks than this on one track is no diskette.
inline constexpr unsigned kMaxMarksPerTrack = 2000;

// Decodes `cells` into the sectors of the track at physical `cylinder` and
// `head`. Never reads outside `cells.bytes`; cells past kMaxTrackCells are
// ignored (the report's markLimitReached says when marks were dropped).
Track decodeMfmTrack(MfmCells cells, uint8_t cylinder, uint8_t head,
                     const MfmDecodeOptions& options = {}, MfmTrackReport* report = nullptr);

// CRC-16/CCITT (polynomial 1021h, MSB first) continued over `bytes`; a field
// starts with 0xFFFF and includes its A1 A1 A1 sync bytes.
uint16_t mfmCrc(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);
