// From one track's flux to its sectors, revolution by revolution.
#include "image/flux/flux_decoder.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "image/flux/cell_recovery.h"
#include "image/mfm/mfm_track_decoder.h"

namespace {

// A revolution without index pulses to mark it: one turn of a
// double-density disk holds this many cells at either drive speed.
constexpr std::size_t kCellsPerTurn = 100'000;

// Each revolution is searched together with the start of the next one, so
// that a sector the index cuts is read whole: half a revolution holds the
// largest sector a double-density track has room for.
constexpr std::size_t kOverlapDivisor = 2;

struct Turn {
    std::size_t start = 0;
    std::size_t end = 0;
};

std::vector<Turn> turnsOf(const TrackCells& cells) {
    std::vector<Turn> turns;
    if (cells.indexes.size() >= 2) {
        for (std::size_t i = 0; i + 1 < cells.indexes.size(); ++i) {
            if (cells.indexes[i + 1] > cells.indexes[i]) {
                turns.push_back({cells.indexes[i], cells.indexes[i + 1]});
            }
        }
    }
    if (turns.empty()) {
        // No whole revolution between two pulses: the stream in turns of
        // the usual length, from the pulse if there is one.
        std::size_t start = cells.indexes.empty() ? 0 : cells.indexes.front();
        while (start < cells.count && turns.size() < flux_limits::kMaxRevolutions) {
            const std::size_t end = std::min(cells.count, start + kCellsPerTurn);
            turns.push_back({start, end});
            start = end;
        }
    }
    if (turns.size() > flux_limits::kMaxRevolutions) {
        turns.resize(flux_limits::kMaxRevolutions);
    }
    return turns;
}

// Cells [start, start + length) of `cells`, packed from the first bit again.
void copyCells(const TrackCells& cells, std::size_t start, std::size_t length,
               std::vector<uint8_t>& out) {
    out.assign((length + 7) / 8, 0);
    const std::size_t shift = start & 7;
    const uint8_t* from = cells.bits.data() + (start >> 3);
    const std::size_t available = cells.bits.size() - (start >> 3);
    if (shift == 0) {
        std::memcpy(out.data(), from, std::min(out.size(), available));
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const unsigned high = i < available ? from[i] : 0;
            const unsigned low = i + 1 < available ? from[i + 1] : 0;
            out[i] = static_cast<uint8_t>((high << shift) | (low >> (8 - shift)));
        }
    }
    if (length & 7) {
        out.back() &= static_cast<uint8_t>(0xFF00u >> (length & 7));
    }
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
    const double cellNs = estimateCellNs(flux.intervals, flux.tickNs, kDoubleDensityCellNs);
    TrackCells cells;
    if (!recoverCells(flux, cellNs, cells, error)) {
        return false;
    }
    const std::vector<Turn> turns = turnsOf(cells);
    if (report != nullptr) {
        *report = {cellNs, static_cast<unsigned>(turns.size())};
    }

    std::vector<uint8_t> window;
    bool frequencyModulation = false;
    for (std::size_t r = 0; r < turns.size(); ++r) {
        const Turn turn = turns[r];
        const std::size_t length = turn.end - turn.start;
        const std::size_t end = std::min(
            {cells.count, turn.end + length / kOverlapDivisor, turn.start + kMaxTrackCells});
        copyCells(cells, turn.start, end - turn.start, window);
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
                if (r == 0) {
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
            auto kept =
                std::find_if(track.sectors.begin(), track.sectors.end(),
                             [&](const Sector& s) { return s.hasIdField && keyOf(s) == key; });
            if (kept == track.sectors.end()) {
                track.sectors.push_back(sector);
                track.sectors.back().revolution = static_cast<uint8_t>(r + 1);
            } else if (rank(sector) > rank(*kept)) {
                *kept = sector;
                kept->revolution = static_cast<uint8_t>(r + 1);
            }
        }
    }
    track.frequencyModulation = frequencyModulation && track.sectors.empty();
    return true;
}
