// Fuzzes FluxEngine's protobuf .flux files, then reads the map through the
// controller.
#include "image/flux/fluxengine_file.h"
#include "image/io/byte_source.h"
#include "tests/fuzz/flux_file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const MemorySource source(std::span<const uint8_t>(data, size));
    SectorMap map;
    std::string error;
    FluxEngineFile file;
    // Tracks are decoded only once open has succeeded; a failure in either step leaves read false
    // with both steps sharing one error string.
    const bool read =
        file.open(source, error) &&
        fuzz::decodeEveryTrack(
            file.tracks(),
            [&](const FluxEngineFile::Entry& entry, FluxTrack& flux, std::string& why) {
                // Binds the source by reference, which leaves the callback only entry, flux and
                // message.
                return file.readTrack(source, entry, flux, why);
            },
            map, error);
    fuzz::judgeFluxFile(read, map, error);
    return 0;
}
