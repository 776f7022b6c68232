// Fuzzes Applesauce .a2r files, then reads the map through the controller.
#include "image/flux/a2r_file.h"
#include "image/flux/flux_decoder.h"
#include "image/io/byte_source.h"
#include "tests/fuzz/reader_harness.h"

namespace {

// A whole file, decoded track by track.
bool readA2rImage(const ByteSource& source, SectorMap& map, std::string& error) {
    map = SectorMap{};
    A2rFile file;
    if (!file.open(source, error)) {
        return false;
    }
    FluxTrack flux;
    for (const A2rFile::Entry& entry : file.tracks()) {
        Track track;
        // The short circuit keeps decodeFluxTrack off flux that readTrack refused; whichever step
        // fails, its message goes out through the same error string.
        if (!file.readTrack(source, entry, flux, error) || !decodeFluxTrack(flux, track, error)) {
            // Tracks decoded before the bad one are dropped, so a file failing at its third track
            // returns an empty map, which the caller requires of every refusal.
            map = SectorMap{};
            return false;
        }
        map.tracks.push_back(std::move(track));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const MemorySource source(std::span<const uint8_t>(data, size));
    SectorMap map;
    std::string error;
    if (!readA2rImage(source, map, error)) {
        fuzz::require(map.tracks.empty(), "a refused file left tracks in the map");
        fuzz::require(!error.empty(), "a refusal without a message");
        fuzz::require(error.find('\n') == std::string::npos, "a refusal of more than one line");
        return 0;
    }
    // The volatile sink makes the result observable, so the optimizer cannot drop the walk over
    // the sectors as dead code.
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
