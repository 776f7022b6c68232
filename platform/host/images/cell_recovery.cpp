// From flux to MFM cells with a phase-locked loop.
#include "platform/host/images/cell_recovery.h"

#include <algorithm>
#include <array>
#include <cmath>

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

}  // namespace

double estimateCellNs(std::span<const uint32_t> intervals, double tickNs, double nominalNs) {
    std::array<std::size_t, kBins> bins{};
    const double low = kWindowLow * nominalNs;
    const double width = (kWindowHigh - kWindowLow) * nominalNs / kBins;
    std::size_t samples = 0;
    for (const uint32_t interval : intervals) {
        const double offset = (interval * tickNs - low) / width;
        if (offset >= 0 && offset < kBins) {
            ++bins[static_cast<std::size_t>(offset)];
            ++samples;
        }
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

bool recoverCells(const FluxTrack& track, double cellNs, TrackCells& cells, std::string& error) {
    cells = TrackCells{};
    const double start = cellNs / track.tickNs;  // in ticks
    const double lowest = start * (1 - kPeriodSwing);
    const double highest = start * (1 + kPeriodSwing);
    double period = start;
    double phase = 0;
    double pending = 0;  // intervals too short to be a cell, carried forward
    std::size_t nextIndex = 0;
    const std::size_t total = track.intervals.size();
    cells.bits.reserve(static_cast<std::size_t>(
        std::min<double>(kMaxFluxCells / 8.0, 2.2 * total / 8.0 + 16)));

    for (std::size_t i = 0; i <= total; ++i) {
        while (nextIndex < track.indexes.size() && track.indexes[nextIndex] == i) {
            cells.indexes.push_back(cells.count);
            ++nextIndex;
        }
        if (i == total) {
            break;
        }
        pending += track.intervals[i];
        const double x = phase + pending;
        const double n = std::nearbyint(x / period);
        if (n < 1) {
            continue;
        }
        if (n > static_cast<double>(kMaxFluxCells - cells.count)) {
            error = "the flux makes more than " + std::to_string(kMaxFluxCells) +
                    " cells, far more than any track holds";
            cells = TrackCells{};
            return false;
        }
        pending = 0;
        cells.count += static_cast<std::size_t>(n);
        const std::size_t last = cells.count - 1;
        if (cells.bits.size() <= (last >> 3)) {
            cells.bits.resize((last >> 3) + 1, 0);
        }
        cells.bits[last >> 3] |= static_cast<uint8_t>(0x80u >> (last & 7));

        const double e = x - n * period;
        period = std::clamp(period + kFrequencyGain * e / n, lowest, highest);
        phase = kPhaseCarry * e;
    }
    return true;
}
