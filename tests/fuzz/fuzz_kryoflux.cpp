// Fuzzes one KryoFlux stream file through parsing, clock recovery and the
// MFM search, then reads the track through the emulated controller.
#include "image/flux/flux_image.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Track track;
    std::string error;
    if (!readKryoFluxTrack(std::span<const uint8_t>(data, size), 0, 0, track, error)) {
        fuzz::require(!error.empty(), "a refusal without a message");
        fuzz::require(error.find('\n') == std::string::npos, "a refusal of more than one line");
        return 0;
    }
    SectorMap map;
    map.tracks.push_back(std::move(track));
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
