// From flux to MFM cells: estimates a track's cell length, then follows the
// drive's speed and the transitions' jitter with a phase-locked loop and
// turns every interval into the cells it spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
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

// The loop run over all of a track's revolutions as one stream, starting at a
// cell of `cellNs`, as far as it has been asked to go: the cells of the first
// revolutions do not depend on the flux after them, so a reader may stop
// once it has found what it needs. `track` must outlive the recovery.
class CellRecovery {
  public:
    CellRecovery(const FluxTrack& track, double cellNs);

    // Runs until at least `count` cells are held or the flux ends. False with
    // `error` when the track would make more than kMaxFluxCells cells.
    bool runUntil(std::size_t count, std::string& error);
    // Every interval has been turned into cells.
    bool finished() const { return next_ > total_; }
    // The cells so far; bits past `count` are zero.
    const TrackCells& cells() const { return cells_; }
    // The cells, taken out when the recovery is done with.
    TrackCells release() { return std::move(cells_); }

  private:
    const FluxTrack& track_;
    TrackCells cells_;
    double lowest_ = 0;
    double highest_ = 0;
    double period_ = 0;
    double inverse_ = 0;  // of the period, kept by Newton steps as the period moves
    double nextInverse_ = 0;
    double phase_ = 0;
    double pending_ = 0;  // intervals too short to be a cell, carried forward
    std::size_t nextIndex_ = 0;
    std::size_t next_ = 0;  // the next interval
    std::size_t total_ = 0;
};

// The whole track at once. False with `error` when the track would make more
// than kMaxFluxCells cells.
bool recoverCells(const FluxTrack& track, double cellNs, TrackCells& cells, std::string& error);
