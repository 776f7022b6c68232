// The emulated diskette controller behind INT 13h function 02h (read sectors).
//
// The BIOS sends READ DATA as command byte E6h: MT=1 (multi-track), MFM=1,
// SK=1 (skip deleted data), with C = CH, H = DH, R = CL (whole bytes),
// N = table[3] and EOT = table[4]. The controller then works through IDs
// R, R+1, ... until the DMA terminal count, raised after count x (128 << N)
// bytes, ends the command normally.
//
// Deleted data: with SK=1 the controller does not transfer a sector whose data
// address mark is the deleted one; it notes "control mark" and goes on with
// R+1. The BIOS looks only at ST0/ST1, so the read succeeds, but the buffer
// holds the following sectors: a read of a deleted sector R returns R+1's data
// and every later sector of a multi-sector read moves up by one. That the
// controller skips is documented in the uPD765 data sheet and that the IBM BIOS
// sets SK in its listings; that the caller then sees success with the next
// sector's data is inferred from the two, with medium-high confidence. At EOT
// the skip continues on head 1 sector 1 when the read was on head 0 (MT=1),
// which is an inference of medium confidence, and fails with "end of cylinder"
// on head 1. A deleted sector is skipped without its data being read, so a CRC
// error in that data is never noticed.
//
// Not modelled: the DTL byte (which matters only when N is 0), ID-field CRC
// errors (no image format here records them), double stepping, and timing.
#include "emulated_pc/diskette/controller.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kStatusOk = 0x00;
constexpr uint8_t kStatusBadCommand = 0x01;
constexpr uint8_t kStatusAddressMarkNotFound = 0x02;
constexpr uint8_t kStatusSectorNotFound = 0x04;
constexpr uint8_t kStatusDmaBoundary = 0x09;
constexpr uint8_t kStatusCrcError = 0x10;
constexpr uint8_t kStatusTimeout = 0x80;

// Sizes beyond 16 KiB (N = 7) do not exist on a diskette.
constexpr uint8_t kHighestSizeCode = 7;

ControllerResult failure(std::string reason, uint8_t status) {
    return ControllerResult{true, std::move(reason), status, {}, {}};
}

// The first sector on the track, in the order they pass under the head, whose
// ID field matches all four bytes of the command. Sectors without an ID field
// can never match.
const Sector* findSector(const Track& track, uint8_t c, uint8_t h, uint8_t r, uint8_t n) {
    for (const Sector& sector : track.sectors) {
        if (sector.hasIdField && sector.cylinder == c && sector.head == h && sector.sectorId == r &&
            sector.sizeCode == n) {
            return &sector;
        }
    }
    return nullptr;
}

bool hasIdWithOtherSize(const Track& track, uint8_t c, uint8_t h, uint8_t r) {
    return std::any_of(track.sectors.begin(), track.sectors.end(), [&](const Sector& sector) {
        return sector.hasIdField && sector.cylinder == c && sector.head == h &&
               sector.sectorId == r;
    });
}

// The controller's run through the track(s); `filled` counts the bytes the
// DMA has put into the buffer so far; `head` ends on the side the command
// stopped on.
ControllerResult transfer(const TrackSource& disk, uint8_t cylinder, uint8_t& head, uint8_t r,
                          uint8_t n, uint8_t endOfTrack, uint8_t count, std::span<uint8_t> buffer,
                          std::size_t& filled, std::vector<ControllerResult::SectorAt>& skipped,
                          std::vector<ControllerResult::SectorAt>& transferred) {
    const std::size_t size = std::size_t{128} << n;
    uint8_t done = 0;
    // Each pass either transfers a sector or skips a deleted one and moves R
    // on by one; R meets EOT within 256 passes, after which the command moves
    // to head 1 once or ends, so the loop is bounded.
    for (;;) {
        const Track* track = disk.track(cylinder, head & 1);
        // A track the image could not decode gives no address mark either.
        if (track != nullptr && !track->damage.empty()) {
            return failure("damaged track: " + track->damage, kStatusAddressMarkNotFound);
        }
        if (track == nullptr || track->sectors.empty()) {
            return failure("track not formatted", kStatusAddressMarkNotFound);
        }
        // An MFM read finds no address marks on an FM track.
        if (track->frequencyModulation) {
            return failure("FM track", kStatusAddressMarkNotFound);
        }
        const Sector* sector = findSector(*track, cylinder, head, r, n);
        if (sector == nullptr) {
            return hasIdWithOtherSize(*track, cylinder, head, r)
                       ? failure("size mismatch", kStatusSectorNotFound)
                       : failure("no such ID on the track", kStatusSectorNotFound);
        }
        if (!sector->hasData) {
            return failure("no data", kStatusAddressMarkNotFound);
        }
        if (sector->deleted) {
            skipped.push_back({static_cast<uint8_t>(head & 1), r});
        } else {
            transferred.push_back({static_cast<uint8_t>(head & 1), r});
            const std::size_t stored = std::min(sector->data.size(), size);
            std::memcpy(buffer.data() + filled, sector->data.data(), stored);
            filled += stored;
            // A sector stored short cannot have been read whole: its CRC fails.
            if (sector->dataError || stored < size) {
                return failure("data error", kStatusCrcError);
            }
            if (++done == count) {
                return ControllerResult{false, {}, kStatusOk, {}, {}};  // terminal count
            }
        }
        if (r != endOfTrack) {
            ++r;
        } else if ((head & 1) == 0) {
            head ^= 1;  // multi-track: on to the other side
            r = 1;
        } else {
            return failure("past the end of track", kStatusSectorNotFound);
        }
    }
}

}  // namespace

ControllerResult readSectorsFromMap(const TrackSource* disk,
                                    std::span<const uint8_t, kDisketteTableBytes> table,
                                    uint8_t cylinder, uint8_t head, uint8_t firstSectorId,
                                    uint8_t count, std::span<uint8_t> buffer) {
    const uint8_t n = table[kTableSizeCode];
    if (n > kHighestSizeCode) {
        return failure("sector size code above 7", kStatusBadCommand);
    }
    if (count == 0) {
        return failure("no sectors requested", kStatusBadCommand);
    }
    const std::size_t wanted = std::size_t{count} << (7 + n);
    if (wanted > buffer.size()) {
        return failure("request larger than the buffer", kStatusDmaBoundary);
    }
    ControllerResult result;
    std::size_t filled = 0;
    if (disk == nullptr) {
        result = failure("no disk", kStatusTimeout);
    } else {
        std::vector<ControllerResult::SectorAt> skipped;
        std::vector<ControllerResult::SectorAt> transferred;
        uint8_t side = head;
        result = transfer(*disk, cylinder, side, firstSectorId, n, table[kTableEndOfTrack], count,
                          buffer, filled, skipped, transferred);
        if (result.failed) {
            disk->readFailed(cylinder, side & 1);
        }
        result.skippedDeleted = std::move(skipped);
        result.transferred = std::move(transferred);
    }
    std::fill(buffer.begin() + filled, buffer.begin() + wanted, uint8_t{0});
    return result;
}
