// Fuzzes the clock recovery and the revolution-by-revolution search on
// arbitrary intervals: the first byte picks how many index pulses, the next
// bytes where they fall, the rest are 16-bit intervals in 25 ns ticks.
#include <algorithm>

#include "image/flux/cell_recovery.h"
#include "image/flux/flux_decoder.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    FluxTrack flux;
    flux.tickNs = 25;
    std::size_t at = 1;
    const std::size_t pulses = data[0] % 8;
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < pulses && at + 1 < size; ++i, at += 2) {
        marks.push_back(data[at] | data[at + 1] << 8);
    }
    for (; at + 1 < size; at += 2) {
        flux.intervals.push_back(data[at] | data[at + 1] << 8);
    }
    std::sort(marks.begin(), marks.end());
    for (std::size_t mark : marks) {
        flux.indexes.push_back(std::min(mark, flux.intervals.size()));
    }
    Track track;
    std::string error;
    if (!decodeFluxTrack(flux, track, error)) {
        fuzz::require(!error.empty(), "a refusal without a message");
        return 0;
    }
    for (const Sector& sector : track.sectors) {
        fuzz::require(sector.revolution >= 1, "a sector without its revolution");
    }
    SectorMap map;
    map.tracks.push_back(std::move(track));
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
