// What the flux-file fuzz targets share: every track of an opened file
// decoded into a sector map, and the outcome checked: a refusal leaves no
// tracks and says why, a file read is read through the controller.
#pragma once

#include <string>
#include <utility>

#include "image/flux/flux_decoder.h"
#include "tests/fuzz/reader_harness.h"

namespace fuzz {

// Decodes each of `entries` read by `readTrack(entry, flux, error)`; at the
// first failure the map is emptied and false returned.
template <typename Entries, typename ReadTrack>
bool decodeEveryTrack(const Entries& entries, ReadTrack&& readTrack, SectorMap& map,
                      std::string& error) {
    FluxTrack flux;
    for (const auto& entry : entries) {
        Track track;
        if (!readTrack(entry, flux, error) || !decodeFluxTrack(flux, track, error)) {
            map = SectorMap{};
            return false;
        }
        map.tracks.push_back(std::move(track));
    }
    return true;
}

// `read` is whether the file was read; a refusal's message must be one line
// when `oneLine`.
inline void judgeFluxFile(bool read, const SectorMap& map, const std::string& error,
                          bool oneLine = true) {
    if (!read) {
        require(map.tracks.empty(), "a refused file left tracks in the map");
        require(!error.empty(), "a refusal without a message");
        require(!oneLine || error.find('\n') == std::string::npos,
                "a refusal of more than one line");
        return;
    }
    volatile unsigned sink = touchEverySector(map);
    (void)sink;
    readThroughController(map);
}

}  // namespace fuzz
