// From flux to MFM cells: estimates a track's cell length, then follows the
// drive's speed and the transitions' jitter with a phase-locked loop and
// turns every interval into the cells it spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/flux/flux_track.h"

// A double-density cell: 250 kbit/s of data is 500,000 cells a second.
inline constexpr double kDoubleDensityCellNs = 2000.0;

// The cells of one track, packed eight to a byte, the earliest cell in the
// most significant bit; a 1 is a transition.
struct TrackCells {
    std::vector<uint8_t> bits;
    std::size_t count = 0;
    // The cell at which each index pulse fell, ascending: revolution r runs
    // from indexes[r] to indexes[r + 1].
    std::vector<std::size_t> indexes;

    bool cell(std::size_t i) const { return (bits[i >> 3] >> (7 - (i & 7))) & 1; }
};

// The most cells one track may make: 32 revolutions of a high-density track
// (200,000 cells each) with room for a slow drive. 2 MiB once packed.
inline constexpr std::size_t kMaxFluxCells = 16'000'000;

// The cell length of a recording in nanoseconds, from its intervals: the
// typical two-cell interval halved. `nominalNs` is what the medium should
// have; a 300 rpm disk read in a 360 rpm drive shows cells 1/6 shorter.
double estimateCellNs(std::span<const uint32_t> intervals, double tickNs, double nominalNs);

// Runs the loop over all of `track`'s revolutions as one stream, starting at a
// cell of `cellNs`. False with `error` when the track would make more than
// kMaxFluxCells cells.
bool recoverCells(const FluxTrack& track, double cellNs, TrackCells& cells, std::string& error);
