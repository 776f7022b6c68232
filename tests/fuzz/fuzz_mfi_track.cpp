// Fuzz target: one MAME MFI track's entries as they come out of the inflater
// (the first byte picks the version), through the flux decoding and the
// controller; the file-level target rarely gets past the inflater.
#include "image/bitstream/mfi_reader.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size - 1 > kMaxMfiTrackBytes) {
        return 0;
    }
    const bool version2 = (data[0] & 1) == 0;
    Track track;
    std::string error;
    if (!decodeMfiTrack(std::span<const uint8_t>(data + 1, size - 1), version2, 0, 0, track,
                        error)) {
        fuzz::require(!error.empty(), "a refusal without a message");
        return 0;
    }
    for (const Sector& sector : track.sectors) {
        fuzz::require(sector.revolution == 0, "a sector of a one-copy image with a revolution");
    }
    SectorMap map;
    map.tracks.push_back(std::move(track));
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
