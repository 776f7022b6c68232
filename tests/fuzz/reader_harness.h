// Feeds fuzz input to one image reader and checks the sector map it gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/host/images/image_reader.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// Reads every byte of every sector, the way a controller transfers them, so
// that the sanitizers see any sector whose storage is not what it claims.
inline unsigned touchEverySector(const SectorMap& map) {
    unsigned sum = 0;
    for (const Track& track : map.tracks) {
        require(map.track(track.cylinder, track.head) != nullptr, "a track cannot be found again");
        for (const Sector& sector : track.sectors) {
            for (uint8_t byte : sector.data) {
                sum += byte;
            }
        }
    }
    return sum;
}

// `maxTotal`: the most sector bytes the file may expand to.
inline void fuzzReader(const ImageReader& reader, const uint8_t* data, std::size_t size,
                       std::size_t maxTotal) {
    const std::span<const uint8_t> file(data, size);
    if (!reader.recognises(file)) {
        return;
    }
    SectorMap map;
    std::string error;
    if (!reader.read(file, map, error)) {
        require(!error.empty(), "a refusal without a message");
        require(error.find('\n') == std::string::npos, "a refusal message of more than one line");
        return;
    }
    std::size_t total = 0;
    for (const Track& track : map.tracks) {
        for (const Sector& sector : track.sectors) {
            const std::size_t largest =
                sector.sizeCode <= 7 ? std::size_t{128} << sector.sizeCode : std::size_t{16384};
            require(sector.data.size() <= largest, "a sector holds more than its size");
            total += sector.data.size();
        }
    }
    require(total <= maxTotal, "the sectors hold more bytes than the file allows");
    volatile unsigned sink = touchEverySector(map);
    (void)sink;
}

}  // namespace fuzz
