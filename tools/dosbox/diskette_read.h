// One INT 13h read served from a flat sector map, the way an IBM PC BIOS and
// its NEC uPD765 carry it out (the rules of ksconv's emulated controller):
//
// - the sector size code N and the end of track EOT come from the 11-byte
//   table vector 1Eh points to at the moment of the call;
// - a sector is found only when all four bytes of its ID field match: the
//   request's cylinder (CH) and head (DH), the sector ID (CL, one whole byte)
//   and N; the track searched is the one at the physical place CH, DH & 1;
// - a read goes on through IDs R, R+1, ... until count sectors have moved; at
//   R = EOT on head 0 it goes on at head 1 sector 1 (multi-track), on head 1
//   it fails;
// - a sector with a deleted data mark is skipped, not transferred;
// - no such sector: 04h; no track, an FM track or no data mark: 02h; a data
//   error: 10h after its bad bytes have moved; a size code above 7 or a count
//   of 0: 01h; a transfer that would cross a 64 KiB boundary: 09h before
//   anything moves. What a failed read did not fill is zeroed.
//
// Freestanding: the same code runs in DISKETTE.COM and in the host tests.
// `Media` moves the bytes: copy(dataOffset, bytes, bufferOffset) transfers
// stored sector bytes into the caller's buffer and says whether it could;
// zero(bufferOffset, bytes) clears part of it. Offsets and lengths are 32-bit:
// a whole request may be 64 KiB.
#pragma once

#include <stdint.h>

#include "tools/dosbox/sector_map_file.h"

namespace diskette {

enum : uint8_t {
    kStatusOk = 0x00,
    kStatusBadCommand = 0x01,
    kStatusAddressMarkNotFound = 0x02,
    kStatusSectorNotFound = 0x04,
    kStatusDmaBoundary = 0x09,
    kStatusCrcError = 0x10,
    kStatusControllerFailure = 0x20,
    kStatusTimeout = 0x80,
};

enum : uint8_t {
    kTableSizeCode = 3,
    kTableEndOfTrack = 4,
    kHighestSizeCode = 7,
};

struct MapIndex {
    const sectormap::TrackEntry* tracks;
    uint16_t trackCount;
    const sectormap::SectorEntry* sectors;
};

struct ReadRequest {
    uint8_t count;        // AL
    uint8_t cylinder;     // CH
    uint8_t sectorId;     // CL
    uint8_t head;         // DH
    uint16_t bankOffset;  // the buffer's physical address modulo 64 KiB
};

struct ReadResult {
    uint8_t status;       // AH; 0 is success
    uint8_t sectorsRead;  // AL
};

inline const sectormap::TrackEntry* findTrack(const MapIndex& map, uint8_t cylinder, uint8_t head) {
    for (uint16_t t = 0; t < map.trackCount; ++t) {
        if (map.tracks[t].cylinder == cylinder && map.tracks[t].head == head) {
            return &map.tracks[t];
        }
    }
    return nullptr;
}

inline const sectormap::SectorEntry* findSector(const MapIndex& map,
                                                const sectormap::TrackEntry& track, uint8_t c,
                                                uint8_t h, uint8_t r, uint8_t n) {
    for (uint16_t i = 0; i < track.sectorCount; ++i) {
        const sectormap::SectorEntry& s = map.sectors[track.firstSector + i];
        if ((s.flags & sectormap::kSectorHasId) != 0 && s.cylinder == c && s.head == h &&
            s.sectorId == r && s.sizeCode == n) {
            return &s;
        }
    }
    return nullptr;
}

// The controller's run through the track(s); `filled` counts the bytes
// moved into the buffer so far.
template <class Media>
ReadResult transfer(const MapIndex& map, Media& media, const ReadRequest& request, uint8_t n,
                    uint8_t endOfTrack, uint32_t& filled) {
    const uint16_t size = static_cast<uint16_t>(128u << n);
    uint8_t head = request.head;
    uint8_t r = request.sectorId;
    uint8_t done = 0;
    // Each pass moves a sector or skips a deleted one and moves R on; R
    // meets EOT within 256 passes, then the read changes head once or ends.
    for (;;) {
        const sectormap::TrackEntry* track = findTrack(map, request.cylinder, head & 1);
        if (track == nullptr || track->sectorCount == 0 ||
            (track->flags & sectormap::kTrackFm) != 0) {
            return {kStatusAddressMarkNotFound, done};
        }
        const sectormap::SectorEntry* sector =
            findSector(map, *track, request.cylinder, head, r, n);
        if (sector == nullptr) {
            return {kStatusSectorNotFound, done};
        }
        if ((sector->flags & sectormap::kSectorHasData) == 0) {
            return {kStatusAddressMarkNotFound, done};
        }
        if ((sector->flags & sectormap::kSectorDeleted) == 0) {
            const uint16_t stored = sector->storedBytes < size ? sector->storedBytes : size;
            if (!media.copy(sector->dataOffset, stored, filled)) {
                return {kStatusControllerFailure, done};
            }
            filled += stored;
            // A sector stored short cannot have been read whole: its CRC fails.
            if ((sector->flags & sectormap::kSectorDataError) != 0 || stored < size) {
                return {kStatusCrcError, done};
            }
            if (++done == request.count) {
                return {kStatusOk, done};  // terminal count
            }
        }
        if (r != endOfTrack) {
            ++r;
        } else if ((head & 1) == 0) {
            head ^= 1;  // multi-track: on to the other side
            r = 1;
        } else {
            return {kStatusSectorNotFound, done};
        }
    }
}

template <class Media>
ReadResult readSectors(const MapIndex& map, Media& media, const uint8_t* table,
                       const ReadRequest& request) {
    const uint8_t n = table[kTableSizeCode];
    if (n > kHighestSizeCode || request.count == 0) {
        return {kStatusBadCommand, 0};
    }
    const uint32_t wanted = uint32_t{request.count} << (7 + n);
    if (uint32_t{request.bankOffset} + wanted > 0x10000) {
        return {kStatusDmaBoundary, 0};
    }
    uint32_t filled = 0;
    const ReadResult result = transfer(map, media, request, n, table[kTableEndOfTrack], filled);
    if (result.status != kStatusOk) {
        media.zero(filled, wanted - filled);
    }
    return result;
}

}  // namespace diskette
