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
#include "image/mfm/packed_cells.h"

// A double-density cell: 250 kbit/s of data is 500,000 cells a second.
inline constexpr double kDoubleDensityCellNs = 2000.0;
// A high-density cell: 500 kbit/s.
inline constexpr double kHighDensityCellNs = 1000.0;

// The cells of a capture and the cell at which each index pulse fell,
// ascending: revolution r runs from indexes[r] to indexes[r + 1].
struct RecoveredCells {
    PackedCells cells{kMaxCaptureCells};
    std::vector<std::size_t> indexes;
};

// The cell length of a recording in nanoseconds, from its intervals: the
// typical two-cell interval halved. `nominalNs` is what the medium should
// have; a 300 rpm disk read in a 360 rpm drive shows cells 1/6 shorter.
double estimateCellNs(std::span<const uint32_t> intervals, double tickNs, double nominalNs);

// The cell length of a recording of any density, from its intervals: a
// high-density cell when the two-cell intervals of one are common (MFM's
// shortest, they are never rare), else a double-density cell, which covers
// 250 and 300 kbit/s. `hintNs`, the cell a container states (0 when it
// states none), is taken only when the intervals are too few to tell.
double findCellNs(std::span<const uint32_t> intervals, double tickNs, double hintNs = 0);

// The data rate in kbit/s a cell length stands for: the nearest of the rates
// drives use (250, 300, 500, 1000) within a tenth, else the rate rounded.
unsigned dataRateKbps(double cellNs);

// The loop run over all of a track's revolutions as one stream, starting at a
// cell of `cellNs`, as far as it has been asked to go: the cells of the first
// revolutions do not depend on the flux after them, so a reader may stop
// once it has found what it needs. `track` must outlive the recovery.
class CellRecovery {
  public:
    CellRecovery(const FluxTrack& track, double cellNs);

    // Runs until at least `count` cells are held or the flux ends. False with
    // `error` when the track would make more than kMaxCaptureCells cells.
    bool runUntil(std::size_t count, std::string& error);
    // Every interval has been turned into cells.
    bool finished() const { return next_ > total_; }
    // The cells so far; bits past `count` are zero.
    const RecoveredCells& cells() const { return cells_; }
    // The cells, taken out when the recovery is done with.
    RecoveredCells release() { return std::move(cells_); }

  private:
    const FluxTrack& track_;
    RecoveredCells cells_;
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
// than kMaxCaptureCells cells.
bool recoverCells(const FluxTrack& track, double cellNs, RecoveredCells& cells, std::string& error);
