// The emulated diskette controller behind INT 13h function 02h (read sectors).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulated_pc/diskette/read_rules.h"
#include "image/sector_map.h"
#include "image/track_source.h"

// Offsets into the 11-byte diskette parameter table that vector 1Eh points to.
inline constexpr std::size_t kDisketteTableBytes = diskette::kTableBytes;
inline constexpr std::size_t kTableSizeCode = diskette::kTableSizeCode;

struct ControllerResult {
    bool failed = false;
    // Empty on success; otherwise a short lower-case phrase for traces and
    // reports: "no disk", "track not formatted", "no such ID on the track",
    // "size mismatch", "data error", "no data", "past the end of track",
    // "FM track", "request larger than the buffer", "no sectors requested",
    // "sector size code above 7", "damaged track: " and what the image's
    // decoding found wrong, or why a drive reading a real disk did not answer.
    std::string reason;
    // What the BIOS leaves in AH: 00h success, 01h bad parameter, 02h address
    // mark not found, 04h sector not found, 09h buffer too small (as for a DMA
    // boundary), 10h CRC error, 80h time-out (no disk, or a drive that did
    // not answer).
    uint8_t status = 0;
    // Sectors with a deleted data mark that the read went past (head and
    // ID of each), and the sectors whose data it transferred, in order.
    struct SectorAt {
        uint8_t head;
        uint8_t sectorId;
    };
    std::vector<SectorAt> skippedDeleted;
    std::vector<SectorAt> transferred;
};

// One INT 13h read under the PC's read rules (read_rules.h) on `disk` (nullptr for an empty drive):
// `count` sectors from ID `firstSectorId` on physical cylinder `cylinder`, head `head` & 1, with
// the sector size and end of track taken from `table`. On success the first count x (128 << N)
// bytes of `buffer` hold the data. On failure those bytes hold what a real PC would have
// transferred before the error, and zeros after it: nothing stale is left; a request larger than
// `buffer` writes nothing. A track the image could not decode fails with
// "damaged track: " and why; a track the drive could not read because it did not
// answer (TrackSource::notReady) fails as a time-out, 80h, with its reason; a
// failed read is reported to `disk` (readFailed), which may look again.
ControllerResult readSectorsFromMap(const TrackSource* disk,
                                    std::span<const uint8_t, kDisketteTableBytes> table,
                                    uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                                    uint8_t count, std::span<uint8_t> buffer);

// The sector of `track` a read of ID (C, H, R, N) = (`cylinder`, `head`,
// `sectorId`, `sizeCode`) finds, by the read rules' one match; nullptr when none.
const Sector* sectorFound(const Track& track, uint8_t cylinder, uint8_t head, uint8_t sectorId,
                          uint8_t sizeCode);
