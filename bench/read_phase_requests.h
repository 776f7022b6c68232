// The diskette requests of a conversion's read phase, in the order it makes
// them: the boot track, then blocks 0 to 254, one sector each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tools/scenery_content.h"

namespace bench {

struct DisketteRequest {
    uint8_t cylinder;
    uint8_t head;
    uint8_t firstSectorId;
    uint8_t count;
    uint16_t sectorBytes;
    bool bootTrack;
};

// The boot-track read asks for eight sectors; the ninth is never read.
inline constexpr unsigned kBootSectorsRead = 8;
inline constexpr std::size_t kRequestCount = 1 + scenery::kConvertedBlocks;
// The scenery file: every converted block, back to back.
inline constexpr std::size_t kSceneryBytes =
    std::size_t{scenery::kConvertedBlocks} * scenery::kBlockSize;
// The largest single request: the boot track.
inline constexpr std::size_t kLargestRequestBytes =
    std::size_t{kBootSectorsRead} * scenery::kBootSectorSize;

constexpr std::array<DisketteRequest, kRequestCount> readPhaseRequests() {
    std::array<DisketteRequest, kRequestCount> requests{};
    requests[0] = {0, 0, scenery::kFirstBootId, kBootSectorsRead, scenery::kBootSectorSize, true};
    for (unsigned block = 0; block < scenery::kConvertedBlocks; ++block) {
        const scenery::Place place = scenery::blockPlace(block);
        requests[1 + block] = {place.cylinder,      place.head, place.sectorId, 1,
                               scenery::kBlockSize, false};
    }
    return requests;
}

inline constexpr std::array<DisketteRequest, kRequestCount> kReadPhase = readPhaseRequests();

// The diskette parameter tables in force: the BIOS default for the boot track,
// then one with 1024-byte sectors and five to a track for the blocks.
inline constexpr std::array<uint8_t, 11> kStandardTable = {0xCF, 0x02, 0x25, 0x02, 0x09, 0x2A,
                                                           0xFF, 0x50, 0x83, 0x19, 0x04};
inline constexpr std::array<uint8_t, 11> kSceneryTable = {0xCF, 0x02, 0x25, 0x03, 0x05, 0x2A,
                                                          0xFF, 0x50, 0x83, 0x13, 0x04};

}  // namespace bench
