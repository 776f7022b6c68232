// From one track's flux to its sectors, revolution by revolution.
#include "image/flux/flux_decoder.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "image/flux/cell_recovery.h"
#include "image/mfm/mfm_track_decoder.h"

namespace {

// A revolution without index pulses to mark it: one turn of a
// double-density disk holds this many cells at either drive speed, of a
// high-density one twice as many.
constexpr std::size_t kCellsPerTurn = 100'000;

// The intervals the cell length is estimated from: a double-density
// revolution has about 40,000.
constexpr std::size_t kEstimateIntervals = 50'000;

// Each revolution is searched together with the start of the next one, so
// that a sector the index cuts is read whole: half a revolution holds the
// largest sector a double-density track has room for.
constexpr std::size_t kOverlapDivisor = 2;

struct Turn {
    std::size_t start = 0;
    std::size_t end = 0;
};

// No whole revolution between two pulses: the stream in turns of the usual
// length, from the pulse if there is one.
std::vector<Turn> turnsWithoutPulses(const RecoveredCells& cells, std::size_t cellsPerTurn) {
    std::vector<Turn> turns;
    const std::size_t count = cells.cells.count();
    std::size_t start = cells.indexes.empty() ? 0 : cells.indexes.front();
    while (start < count && turns.size() < flux_limits::kMaxRevolutions) {
        const std::size_t end = std::min(count, start + cellsPerTurn);
        turns.push_back({start, end});
        start = end;
    }
    return turns;
}

// How well a copy reads: good data, then data with a CRC error, then an ID
// without data, then an ID that failed its own CRC.
int rank(const Sector& sector) {
    if (sector.idError) {
        return 0;
    }
    if (!sector.hasData) {
        return 1;
    }
    return sector.dataError ? 2 : 3;
}

using IdKey = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

IdKey keyOf(const Sector& sector) {
    return {sector.cylinder, sector.head, sector.sectorId, sector.sizeCode};
}

// Searches one revolution (with the start of the next) and keeps, for each
// ID, the best copy seen so far; `revolution` counts from 0.
void searchTurn(const PackedCells& cells, Turn turn, std::size_t end, std::size_t revolution,
                std::vector<uint8_t>& window, Track& track, bool& frequencyModulation) {
    cells.copyOut(turn.start, end - turn.start, window);
    MfmDecodeOptions options;
    options.wrapAround = false;  // the real continuation follows instead
    const Track found =
        decodeMfmTrack(MfmCells{window, end - turn.start}, track.cylinder, track.head, options);
    frequencyModulation = frequencyModulation || found.frequencyModulation;

    // A copy found in the overlap repeats one seen earlier in the same
    // window, a revolution before: only the first copy of each ID counts.
    std::vector<IdKey> seen;
    for (const Sector& sector : found.sectors) {
        if (!sector.hasIdField) {
            if (revolution == 0) {
                track.sectors.push_back(sector);  // shown, never found by a read
                track.sectors.back().revolution = 1;
            }
            continue;
        }
        const IdKey key = keyOf(sector);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            continue;
        }
        seen.push_back(key);
        auto kept = std::find_if(track.sectors.begin(), track.sectors.end(),
                                 [&](const Sector& s) { return s.hasIdField && keyOf(s) == key; });
        if (kept == track.sectors.end()) {
            track.sectors.push_back(sector);
            track.sectors.back().revolution = static_cast<uint8_t>(revolution + 1);
        } else if (rank(sector) > rank(*kept)) {
            *kept = sector;
            kept->revolution = static_cast<uint8_t>(revolution + 1);
        }
    }
}

// Every sector found reads well and each has its ID: a later revolution
// could only repeat them. A data field without an ID hints at a damaged ID
// that another revolution may read.
bool allGood(const Track& track) {
    return !track.sectors.empty() &&
           std::all_of(track.sectors.begin(), track.sectors.end(),
                       [](const Sector& s) { return s.hasIdField && rank(s) == 3; });
}

}  // namespace

bool decodeFluxTrack(const FluxTrack& flux, Track& track, std::string& error,
                     FluxDecodeReport* report) {
    track = Track{};
    track.cylinder = static_cast<uint8_t>(flux.cylinder);
    track.head = static_cast<uint8_t>(flux.head);
    if (!(flux.tickNs > 0)) {
        error = "the flux has no sample clock";
        return false;
    }
    // The first revolution or so tells the cell length as well as all of them.
    const std::span<const uint32_t> sample(flux.intervals.data(),
                                           std::min(flux.intervals.size(), kEstimateIntervals));
    const double cellNs = findCellNs(sample, flux.tickNs, flux.hintCellNs);
    const std::size_t cellsPerTurn =
        dataRateKbps(cellNs) >= 500 ? kCellsPerTurn * 2 : kCellsPerTurn;
    CellRecovery recovery(flux, cellNs);
    const RecoveredCells& recovered = recovery.cells();
    const PackedCells& cells = recovered.cells;
    const std::vector<std::size_t>& indexes = recovered.indexes;
    std::vector<uint8_t> window;
    bool frequencyModulation = false;
    std::size_t searched = 0;

    // The revolutions between index pulses, in turn, each recovered only
    // when it is searched, and only while some sector is not yet good.
    for (std::size_t pulse = 0;
         pulse + 1 < flux.indexes.size() && searched < flux_limits::kMaxRevolutions; ++pulse) {
        // The cell of the pulse that ends the revolution is known once the
        // loop has reached it.
        while (indexes.size() < pulse + 2 && !recovery.finished()) {
            if (!recovery.runUntil(cells.count() + cellsPerTurn / 4, error)) {
                return false;
            }
        }
        if (indexes.size() < pulse + 2) {
            break;
        }
        const Turn turn{indexes[pulse], indexes[pulse + 1]};
        if (turn.end <= turn.start) {
            continue;
        }
        const std::size_t length = turn.end - turn.start;
        const std::size_t wanted =
            std::min(turn.end + length / kOverlapDivisor, turn.start + kMaxTrackCells);
        if (!recovery.runUntil(wanted, error)) {
            return false;
        }
        searchTurn(cells, turn, std::min(cells.count(), wanted), searched++, window, track,
                   frequencyModulation);
        if (allGood(track)) {
            break;
        }
    }
    if (searched == 0) {
        if (!recovery.runUntil(SIZE_MAX, error)) {
            return false;
        }
        for (const Turn turn : turnsWithoutPulses(recovered, cellsPerTurn)) {
            const std::size_t length = turn.end - turn.start;
            const std::size_t end = std::min(
                {cells.count(), turn.end + length / kOverlapDivisor, turn.start + kMaxTrackCells});
            searchTurn(cells, turn, end, searched++, window, track, frequencyModulation);
            if (allGood(track)) {
                break;
            }
        }
    }
    track.foundRateKbps = static_cast<uint16_t>(dataRateKbps(cellNs));
    if (report != nullptr) {
        *report = {cellNs, static_cast<unsigned>(searched)};
    }
    track.frequencyModulation = frequencyModulation && track.sectors.empty();
    return true;
}
