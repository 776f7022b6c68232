// Fuzz target: raw bytes as the cells of one track through the MFM track
// decoder, with and without wrapping, packed and one cell per byte.
#include "image/mfm/mfm_track_decoder.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte chooses the options and how many cells of the last byte count.
    const uint8_t choice = data[0];
    const std::span<const uint8_t> cells(data + 1, size - 1);
    const MfmDecodeOptions options{(choice & 1) != 0, (choice & 2) != 0};
    const std::size_t count = cells.size() * 8 - ((choice >> 2) & 7);
    MfmTrackReport report;
    SectorMap map;
    map.tracks.push_back(decodeMfmTrack(MfmCells{cells, count}, 0, 0, options, &report));
    if ((choice & 0x20) != 0) {
        map.tracks.push_back(
            decodeMfmTrack(MfmCells{cells, cells.size() * 8}, 0, 1, options, nullptr));
    }
    for (const Track& track : map.tracks) {
        for (const Sector& sector : track.sectors) {
            fuzz::require(!sector.hasData ||
                              sector.data.size() == (std::size_t{128} << (sector.sizeCode & 7)) ||
                              !sector.hasIdField,
                          "a sector's data is not its size");
            fuzz::require(sector.data.size() <= 16384, "a sector holds more than 16 KiB");
        }
    }
    fuzz::require(report.idFields + report.dataFields <= kMaxMarksPerTrack + 1,
                  "more marks than the cap");
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
