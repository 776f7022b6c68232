// Feeds fuzz input to one image reader and checks the sector map it gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "emulated_pc/diskette/controller.h"
#include "image/image_reader.h"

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

// Reads the way INT 13h would: for each sector of the first tracks, one and
// two sectors from its ID with its own size, and the scenery disk's read.
inline void readThroughController(const SectorMap& map) {
    static uint8_t buffer[2 * 16384];
    unsigned reads = 0;
    auto read = [&](uint8_t cylinder, uint8_t head, uint8_t id, uint8_t sizeCode, uint8_t eot,
                    uint8_t count) {
        const uint8_t table[kDisketteTableBytes] = {0xCF, 0x02, 0x25, sizeCode, eot, 0x2A,
                                                    0xFF, 0x50, 0xF6, 0x0F,     0x04};
        const ControllerResult r =
            readSectorsFromMap(&map, std::span<const uint8_t, kDisketteTableBytes>(table), cylinder,
                               head, id, count, std::span<uint8_t>(buffer));
        require(r.failed == (r.status != 0), "a read's failure flag and status disagree");
        require(r.failed != r.reason.empty(), "a failed read gives no reason, or a good one does");
        ++reads;
    };
    for (const Track& track : map.tracks) {
        for (const Sector& sector : track.sectors) {
            if (reads >= 64) {
                return;
            }
            read(track.cylinder, track.head, sector.sectorId, sector.sizeCode & 7, sector.sectorId,
                 1);
            read(track.cylinder, track.head, sector.sectorId, sector.sizeCode & 7, 0xFF, 2);
        }
        read(track.cylinder, track.head, 101, 3, 5, 1);
    }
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
    readThroughController(map);
}

}  // namespace fuzz
