// From one track's flux to its sectors: the flux becomes cells, each
// revolution is searched for sectors, and for every sector the first copy
// that reads well is kept, else the best copy with its error. Once every
// sector found reads well, the later revolutions are left alone.
#pragma once

#include <string>

#include "image/flux/flux_track.h"
#include "image/sector_map.h"

// What the decoding found, for traces and inspection.
struct FluxDecodeReport {
    double cellNs = 0;         // the cell length the loop started from
    unsigned revolutions = 0;  // revolutions searched
};

// Decodes `flux` into `track` (at the flux's cylinder and head), at the data
// rate its intervals show, which the track records. Each sector kept records
// the revolution it was read on. False with `error` when the
// flux cannot be turned into cells.
bool decodeFluxTrack(const FluxTrack& flux, Track& track, std::string& error,
                     FluxDecodeReport* report = nullptr);
