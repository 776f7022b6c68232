// Fuzzes SuperCard Pro files (checksum not required, so that the fuzzer
// reaches the table and tracks), then reads the map through the controller.
#include "image/flux/flux_image.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const MemorySource source(std::span<const uint8_t>(data, size));
    ScpOptions options;
    options.ignoreChecksum = true;
    SectorMap map;
    std::string error;
    if (!readScpImage(source, options, map, error)) {
        fuzz::require(map.tracks.empty(), "a refused file left tracks in the map");
        fuzz::require(!error.empty(), "a refusal without a message");
        fuzz::require(error.find('\n') == std::string::npos, "a refusal of more than one line");
        return 0;
    }
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
