// Fuzzes SuperCard Pro files (checksum not required, so that the fuzzer
// reaches the table and tracks), then reads the map through the controller.
#include "image/flux/flux_decoder.h"
#include "image/flux/scp_file.h"
#include "image/io/byte_source.h"
#include "tests/fuzz/reader_harness.h"

namespace {

// A whole .scp file, decoded track by track: every track the harness can reach.
bool readScpImage(const ByteSource& source, const ScpOptions& options, SectorMap& map,
                  std::string& error) {
    map = SectorMap{};
    ScpFile scp;
    if (!scp.open(source, options, error)) {
        return false;
    }
    FluxTrack flux;
    for (const ScpFile::Entry& entry : scp.tracks()) {
        Track track;
        if (!scp.readTrack(source, entry, flux, error) || !decodeFluxTrack(flux, track, error)) {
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
