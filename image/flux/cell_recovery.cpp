// From flux to MFM cells with a phase-locked loop.
#include "image/flux/cell_recovery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

// How much of the phase error is carried into the next interval: the rest
// pulls the cell grid toward the transition just seen. Less pull lets jitter
// through, more lets the grid chase every jittered transition.
constexpr double kPhaseCarry = 0.7;
// How strongly the period follows the error, per cell.
constexpr double kFrequencyGain = 0.02;
// The period stays within this fraction of the starting cell: real drives
// run within a few per cent, and a loop that wanders further has lost lock.
constexpr double kPeriodSwing = 0.12;

// The window the estimate looks at, in nominal cells, and its resolution.
constexpr double kWindowLow = 1.5;
constexpr double kWindowHigh = 2.5;
constexpr std::size_t kBins = 256;
// Below this many intervals in the window the nominal cell is used instead.
constexpr std::size_t kFewestSamples = 64;

// The histogram reaches down to half the window, where the two-cell
// intervals of a recording at twice the rate fall, in bins of the same width:
// the window's bins are the last kBins.
constexpr std::size_t kBinsBelow = 192;       // 0.75 to 1.5 nominal cells
constexpr std::size_t kHalfWindowBins = 128;  // 0.75 to 1.25
using Histogram = std::array<std::size_t, kBinsBelow + kBins>;

// A recording at twice the rate has at least this share of its intervals in
// the half window (its two-cell intervals, about half of them); one at the
// nominal rate has almost none there, being too short for its cells.
constexpr std::size_t kDoubleRateShare = 8;

// The rates drives record at, in kbit/s.
constexpr std::array<unsigned, 4> kUsualRates = {250, 300, 500, 1000};
// How far a rate may be from a usual one and still be named after it.
constexpr double kRateTolerance = 0.1;

// 1/n for the intervals MFM has (2 to 4 cells) and a few more.
constexpr std::array<double, 9> kReciprocals = {0,       1,       1.0 / 2, 1.0 / 3, 1.0 / 4,
                                                1.0 / 5, 1.0 / 6, 1.0 / 7, 1.0 / 8};

// Adding and taking away 1.5 × 2^52 rounds a double to a whole number
// (to even at a half) without converting it to an integer and back.
constexpr double kRoundingShift = 6755399441055744.0;

// The intervals binned from half the window's low end to its high end.
void binIntervals(std::span<const uint32_t> intervals, double tickNs, double nominalNs,
                  Histogram& bins) {
    bins.fill(0);
    const double low = kWindowLow * nominalNs;
    const double width = (kWindowHigh - kWindowLow) * nominalNs / kBins;
    // Bins by multiplication: a division per interval costs more than the rest.
    const double perTick = tickNs / width;
    // A whole number of bins, so that each bin of the window stays exactly
    // where it would be were the histogram the window alone.
    const double first = low / width - static_cast<double>(kBinsBelow);
    for (const uint32_t interval : intervals) {
        const double offset = interval * perTick - first;
        if (offset >= 0 && offset < bins.size()) {
            ++bins[static_cast<std::size_t>(offset)];
        }
    }
}

// The cell from the window's bins: the typical two-cell interval halved.
double windowCell(const Histogram& histogram, double nominalNs) {
    const std::span<const std::size_t> bins = std::span(histogram).subspan(kBinsBelow);
    const double low = kWindowLow * nominalNs;
    const double width = (kWindowHigh - kWindowLow) * nominalNs / kBins;
    std::size_t samples = 0;
    for (const std::size_t count : bins) {
        samples += count;
    }
    if (samples < kFewestSamples) {
        return nominalNs;
    }
    // The median, placed within its bin by how far into the bin's count it falls.
    const double half = samples / 2.0;
    double below = 0;
    for (std::size_t bin = 0; bin < kBins; ++bin) {
        if (below + bins[bin] >= half) {
            const double within = (half - below) / static_cast<double>(bins[bin]);
            return (low + (bin + within) * width) / 2;
        }
        below += bins[bin];
    }
    return nominalNs;
}

}  // namespace

double estimateCellNs(std::span<const uint32_t> intervals, double tickNs, double nominalNs) {
    Histogram bins;
    binIntervals(intervals, tickNs, nominalNs, bins);
    return windowCell(bins, nominalNs);
}

double findCellNs(std::span<const uint32_t> intervals, double tickNs, double hintNs) {
    // One pass at double density; the half window holds high density's
    // two-cell intervals.
    Histogram bins;
    binIntervals(intervals, tickNs, kDoubleDensityCellNs, bins);
    std::size_t halfWindow = 0;
    for (std::size_t bin = 0; bin < kHalfWindowBins; ++bin) {
        halfWindow += bins[bin];
    }
    if (halfWindow >= kFewestSamples && halfWindow * kDoubleRateShare >= intervals.size()) {
        return estimateCellNs(intervals, tickNs, kHighDensityCellNs);
    }
    if (hintNs > 0 && intervals.size() < kFewestSamples) {
        return hintNs;
    }
    return windowCell(bins, kDoubleDensityCellNs);
}

unsigned dataRateKbps(double cellNs) {
    if (!(cellNs > 0)) {
        return 0;
    }
    // Two cells carry one bit of data.
    const double kbps = 1e6 / (2 * cellNs);
    for (const unsigned usual : kUsualRates) {
        if (std::abs(kbps - usual) <= kRateTolerance * usual) {
            return usual;
        }
    }
    return static_cast<unsigned>(std::lround(kbps));
}

CellRecovery::CellRecovery(const FluxTrack& track, double cellNs) : track_(track) {
    const double start = cellNs / track.tickNs;  // in ticks
    lowest_ = start * (1 - kPeriodSwing);
    highest_ = start * (1 + kPeriodSwing);
    period_ = start;
    inverse_ = 1 / start;
    nextInverse_ = inverse_;
    total_ = track.intervals.size();
    // Room for the usual 2.5 cells an interval; grown when the flux needs more.
    cells_.cells.room(
        static_cast<std::size_t>(std::min<double>(kMaxCaptureCells, 3.2 * total_ + 128)));
}

bool CellRecovery::runUntil(std::size_t wanted, std::string& error) {
    const uint32_t* intervals = track_.intervals.data();
    PackedCells& packed = cells_.cells;
    uint8_t* bits = packed.room(0);
    std::size_t room = packed.roomCells();
    std::size_t count = packed.count();
    double period = period_;
    double inverse = inverse_;
    double nextInverse = nextInverse_;
    double phase = phase_;
    double pending = pending_;
    std::size_t i = next_;
    for (; i <= total_ && count < wanted; ++i) {
        while (nextIndex_ < track_.indexes.size() && track_.indexes[nextIndex_] == i) {
            cells_.indexes.push_back(count);
            ++nextIndex_;
        }
        if (i == total_) {
            continue;
        }
        pending += intervals[i];
        const double x = phase + pending;
        // Rounded with the period of one interval before: it moves by well under
        // a per cent an interval, and the loop then need not wait for the
        // latest period before it can round.
        const double cellsSpanned = x * inverse;
        if (cellsSpanned >= static_cast<double>(kMaxCaptureCells - count)) {
            error = "the flux makes more than " + std::to_string(kMaxCaptureCells) +
                    " cells, far more than any track holds";
            cells_ = RecoveredCells{};
            next_ = total_ + 1;
            return false;
        }
        const double rounded = (cellsSpanned + kRoundingShift) - kRoundingShift;
        if (rounded < 1) {
            continue;  // a glitch: its time goes to the next interval
        }
        const std::size_t n = static_cast<std::size_t>(rounded);
        pending = 0;
        count += n;
        if (count > room) {
            bits = packed.room(count);
            room = packed.roomCells();
        }
        const std::size_t last = count - 1;
        bits[last >> 3] |= static_cast<uint8_t>(0x80u >> (last & 7));

        const double e = x - rounded * period;
        phase = kPhaseCarry * e;
        const double perCell =
            n < kReciprocals.size() ? kReciprocals[n] : 1.0 / static_cast<double>(n);
        period = std::min(highest_, std::max(lowest_, period + kFrequencyGain * e * perCell));
        inverse = nextInverse;
        nextInverse = nextInverse * (2 - period * nextInverse);
    }
    next_ = i;
    packed.setCount(count);
    period_ = period;
    inverse_ = inverse;
    nextInverse_ = nextInverse;
    phase_ = phase;
    pending_ = pending;
    return true;
}

bool recoverCells(const FluxTrack& track, double cellNs, RecoveredCells& cells,
                  std::string& error) {
    CellRecovery recovery(track, cellNs);
    if (!recovery.runUntil(SIZE_MAX, error)) {
        cells = RecoveredCells{};
        return false;
    }
    cells = recovery.release();
    return true;
}
