// The read phase done by ksconv's own parts: the image mounted with loadImage
// and every request served by the emulated controller.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bench/read_phase_requests.h"
#include "emulated_pc/diskette/controller.h"
#include "image/image_file.h"

namespace bench {

// As libdskReadPhase, through loadImage and readSectorsFromMap.
inline bool ourReadPhase(const char* path, std::span<uint8_t, kSceneryBytes> scenery,
                         std::span<uint8_t, kLargestRequestBytes> bootTrack, std::string& error) {
    MountedDisk image;
    // On failure the reason is already in `error`, put there by loadImage, so the caller gets it
    // unchanged.
    if (loadImage(path, image, error) != LoadStatus::Loaded) {
        return false;
    }
    uint8_t* blocks = scenery.data();
    for (const DisketteRequest& request : kReadPhase) {
        // The table must match the request's sector size: the standard one describes the boot
        // track, the other the 1024-byte blocks.
        const auto& table = request.bootTrack ? kStandardTable : kSceneryTable;
        // The boot request gets its whole buffer. A block gets a window of exactly one sector at
        // the current write position.
        const std::span<uint8_t> buffer = request.bootTrack
                                              ? std::span<uint8_t>(bootTrack)
                                              : std::span<uint8_t>(blocks, request.sectorBytes);
        // One call covers the request's whole sector count, so the boot track's eight sectors take
        // one call here where libdskReadPhase makes eight.
        const ControllerResult result =
            readSectorsFromMap(&image.tracks(), table, request.cylinder, request.head,
                               request.firstSectorId, request.count, buffer);
        if (result.failed) {
            error = "read at cylinder " + std::to_string(request.cylinder) + " head " +
                    std::to_string(request.head) + " sector " +
                    std::to_string(request.firstSectorId) + ": " + result.reason;
            return false;
        }
        if (!request.bootTrack) {
            // Blocks are requested in ascending order, so moving on one sector each time puts
            // block n at n * 1024, block 2 at offset 2048. The boot read must not move the
            // position.
            blocks += request.sectorBytes;
        }
    }
    return true;
}

}  // namespace bench
