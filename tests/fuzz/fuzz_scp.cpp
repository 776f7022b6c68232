// Fuzzes SuperCard Pro files (checksum not required, so that the fuzzer
// reaches the table and tracks), then reads the map through the controller.
#include "image/flux/scp_file.h"
#include "image/io/byte_source.h"
#include "tests/fuzz/flux_file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const MemorySource source(std::span<const uint8_t>(data, size));
    ScpOptions options;
    options.ignoreChecksum = true;
    SectorMap map;
    std::string error;
    ScpFile scp;
    const bool read = scp.open(source, options, error) &&
                      fuzz::decodeEveryTrack(
                          scp.tracks(),
                          [&](const ScpFile::Entry& entry, FluxTrack& flux, std::string& why) {
                              return scp.readTrack(source, entry, flux, why);
                          },
                          map, error);
    fuzz::judgeFluxFile(read, map, error);
    return 0;
}
