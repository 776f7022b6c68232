// The PC's rules for one INT 13h read (function 02h), as an IBM BIOS and its
// NEC uPD765 controller carry it out, written once for every emulated drive.
//
// The BIOS sends READ DATA as command byte E6h: MT=1 (multi-track), MFM=1,
// SK=1 (skip deleted data), with C = CH, H = DH, R = CL (whole bytes),
// N = table[3] and EOT = table[4], from the 11-byte table vector 1Eh points to
// at the moment of the call. A sector is found only when all four bytes of
// its ID field match; the track searched is the one at the physical place
// CH, DH & 1. The controller then works through IDs R, R+1, ... until the DMA
// terminal count, raised after count x (128 << N) bytes, ends the command
// normally. At R = EOT on head 0 the read goes on at head 1 sector 1
// (multi-track); on head 1 it fails with "end of cylinder".
//
// Deleted data: with SK=1 the controller does not transfer a sector whose data
// address mark is the deleted one; it notes "control mark" and goes on with
// R+1. The BIOS looks only at ST0/ST1, so the read succeeds, but the buffer
// holds the following sectors: a read of a deleted sector R returns R+1's data
// and every later sector of a multi-sector read moves up by one. That the
// controller skips is documented in the uPD765 data sheet and that the IBM BIOS
// sets SK in its listings; that the caller then sees success with the next
// sector's data is inferred from the two, with medium-high confidence. The
// skip past EOT onto head 1 is an inference of medium confidence. A deleted
// sector is skipped without its data being read, so a CRC error in that data
// is never noticed.
//
// Statuses: no such sector 04h; no track, an FM track or no data mark 02h; a
// data error 10h after its bad bytes have moved; a size code above 7 or a
// count of 0 01h; a transfer larger than the room before the buffer's DMA
// boundary 09h before anything moves; no disk 80h. What a failed read did not
// fill is zeroed.
//
// Not modelled: the DTL byte (which matters only when N is 0), ID-field CRC
// errors (no image format here records them), double stepping, and timing.
//
// Freestanding (no heap, no exceptions, no library): the same code runs in
// the emulated PC and, compiled for real mode, in DISKETTE.COM.
#pragma once

#include <stdint.h>

namespace diskette {

// What the BIOS leaves in AH.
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

// Offsets into the diskette parameter table, and the largest size code.
enum : uint8_t {
    kTableBytes = 11,
    kTableSizeCode = 3,    // N: sectors are 128 << N bytes
    kTableEndOfTrack = 4,  // EOT: the last sector number on a track
    kHighestSizeCode = 7,  // sizes beyond 16 KiB do not exist on a diskette
};

// Why a read failed; each has its status, several share one.
enum class Failure : uint8_t {
    None,
    SizeCodeAboveSeven,
    NoSectorsRequested,
    LargerThanRoom,
    NoDisk,
    TrackNotFormatted,
    FmTrack,
    NoSuchId,
    SizeMismatch,
    NoData,
    DataError,
    PastEndOfTrack,
    MediaFailed,  // the drive could not fetch stored bytes
};

// What the rules need to know of one recorded sector.
struct SectorFacts {
    bool hasIdField;  // false: data without an ID field, never found
    bool hasData;     // false: ID seen, no data address mark
    bool deleted;     // deleted data address mark
    bool dataError;   // data CRC error
    uint8_t cylinder;
    uint8_t head;
    uint8_t sectorId;
    uint8_t sizeCode;
    uint16_t storedBytes;  // fewer than 128 << sizeCode cannot be read whole
};

struct ReadRequest {
    uint8_t count;     // AL
    uint8_t cylinder;  // CH
    uint8_t sectorId;  // CL
    uint8_t head;      // DH
    uint32_t room;     // bytes the buffer takes before its DMA boundary
};

struct ReadResult {
    uint8_t status;       // AH; 0 is success
    uint8_t sectorsRead;  // AL
    Failure failure;
};

// The first sector on `track`, in the order they pass under the head, whose
// ID field matches all four bytes C, H, R and N: the one a read finds.
// `otherSize` tells whether one matched in all but N. `Drive` gives
// sectorCount(TrackRef) and sector(TrackRef, index), as below.
template <class Drive>
bool findSector(Drive& drive, typename Drive::TrackRef track, uint8_t c, uint8_t h, uint8_t r,
                uint8_t n, uint32_t& index, bool& otherSize) {
    otherSize = false;
    const uint32_t count = drive.sectorCount(track);
    for (uint32_t i = 0; i < count; ++i) {
        const SectorFacts s = drive.sector(track, i);
        if (s.hasIdField && s.cylinder == c && s.head == h && s.sectorId == r) {
            if (s.sizeCode == n) {
                index = i;
                return true;
            }
            otherSize = true;
        }
    }
    return false;
}

// `Drive` is what a request reads from and writes to:
//   TrackRef                                 a pointer to a track
//   bool present()                           a disk is in the drive
//   TrackRef track(uint8_t cylinder, uint8_t head)  null when nothing is
//                                            recorded there
//   uint32_t sectorCount(TrackRef), bool frequencyModulation(TrackRef)
//   SectorFacts sector(TrackRef, uint32_t index) in the order they pass the head
//   bool copy(TrackRef, uint32_t index, uint16_t bytes, uint32_t bufferOffset)
//                                            moves stored bytes into the buffer
//   void zero(uint32_t bufferOffset, uint32_t bytes)
//   void skipped(uint8_t head, uint8_t id), void moved(uint8_t head, uint8_t id)
//                                            notes on the run through the track
template <class Drive>
class ReadRules {
  public:
    static ReadResult read(Drive& drive, const uint8_t* table, const ReadRequest& request) {
        const uint8_t n = table[kTableSizeCode];
        if (n > kHighestSizeCode) {
            return {kStatusBadCommand, 0, Failure::SizeCodeAboveSeven};
        }
        if (request.count == 0) {
            return {kStatusBadCommand, 0, Failure::NoSectorsRequested};
        }
        const uint32_t wanted = uint32_t{request.count} << (7 + n);
        if (wanted > request.room) {
            return {kStatusDmaBoundary, 0, Failure::LargerThanRoom};
        }
        uint32_t filled = 0;
        const ReadResult result = drive.present()
                                      ? transfer(drive, request, n, table[kTableEndOfTrack], filled)
                                      : ReadResult{kStatusTimeout, 0, Failure::NoDisk};
        if (result.status != kStatusOk) {
            drive.zero(filled, wanted - filled);
        }
        return result;
    }

  private:
    using Track = typename Drive::TrackRef;

    // The controller's run through the track(s); `filled` counts the bytes
    // moved into the buffer so far.
    static ReadResult transfer(Drive& drive, const ReadRequest& request, uint8_t n,
                               uint8_t endOfTrack, uint32_t& filled) {
        const uint16_t size = static_cast<uint16_t>(128u << n);
        uint8_t head = request.head;
        uint8_t r = request.sectorId;
        uint8_t done = 0;
        // Each pass moves a sector or skips a deleted one and moves R on; R
        // meets EOT within 256 passes, then the read changes head once or ends.
        for (;;) {
            const uint8_t side = static_cast<uint8_t>(head & 1);
            const Track track = drive.track(request.cylinder, side);
            if (!track || drive.sectorCount(track) == 0) {
                return {kStatusAddressMarkNotFound, done, Failure::TrackNotFormatted};
            }
            // An MFM read finds no address marks on an FM track.
            if (drive.frequencyModulation(track)) {
                return {kStatusAddressMarkNotFound, done, Failure::FmTrack};
            }
            uint32_t index = 0;
            bool otherSize = false;
            if (!findSector(drive, track, request.cylinder, head, r, n, index, otherSize)) {
                return {kStatusSectorNotFound, done,
                        otherSize ? Failure::SizeMismatch : Failure::NoSuchId};
            }
            const SectorFacts sector = drive.sector(track, index);
            if (!sector.hasData) {
                return {kStatusAddressMarkNotFound, done, Failure::NoData};
            }
            if (sector.deleted) {
                drive.skipped(side, r);
            } else {
                drive.moved(side, r);
                const uint16_t stored = sector.storedBytes < size ? sector.storedBytes : size;
                if (!drive.copy(track, index, stored, filled)) {
                    return {kStatusControllerFailure, done, Failure::MediaFailed};
                }
                filled += stored;
                // A sector stored short cannot have been read whole: its CRC fails.
                if (sector.dataError || stored < size) {
                    return {kStatusCrcError, done, Failure::DataError};
                }
                if (++done == request.count) {
                    return {kStatusOk, done, Failure::None};  // terminal count
                }
            }
            if (r != endOfTrack) {
                ++r;
            } else if (side == 0) {
                head ^= 1;  // multi-track: on to the other side
                r = 1;
            } else {
                return {kStatusSectorNotFound, done, Failure::PastEndOfTrack};
            }
        }
    }
};

}  // namespace diskette
