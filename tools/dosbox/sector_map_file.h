// The flat sector map file: a disk image ksconv can mount, written out by
// write_sector_map in one plain layout that DISKETTE.COM serves under DOSBox.
// All numbers are little-endian.
//
//   header     16 bytes: the magic, the track count, the sector count
//   tracks     8 bytes each, in the image's order
//   sectors    12 bytes each, every track's sectors in the order they pass
//              under the head, track after track
//   data       the stored bytes of every sector, at the offsets the sector
//              entries give
//
// Shared by the host tool and the real-mode service, so it needs nothing but
// fixed-width integers.
#pragma once

#include <stdint.h>

namespace sectormap {

inline constexpr char kMagic[8] = {'K', 'S', 'C', 'M', 'A', 'P', '1', 0x1A};

enum : uint16_t {
    kHeaderBytes = 16,
    kTrackBytes = 8,
    kSectorBytes = 12,
    // The service keeps both tables in its resident memory, inside its one
    // segment; these bound them to 38 KiB. Two heads of 84 cylinders, and
    // room for a 1.44 MB diskette's 2880 sectors.
    kMaxTracks = 168,
    kMaxSectors = 3072,
};

// Header: magic[8], uint16 trackCount, uint16 sectorCount, 4 bytes zero.
enum : uint8_t {
    kHeaderTrackCount = 8,
    kHeaderSectorCount = 10,
};

// Track entry.
struct TrackEntry {
    uint8_t cylinder;  // physical place
    uint8_t head;
    uint8_t flags;  // kTrackFm
    uint8_t unused;
    uint16_t firstSector;  // index into the sector table
    uint16_t sectorCount;
};
static_assert(sizeof(TrackEntry) == kTrackBytes);

enum : uint8_t {
    kTrackFm = 0x01,  // recorded in FM: an MFM read finds no address mark
};

// Sector entry: the ID field, its state, and where its stored bytes are.
struct SectorEntry {
    uint8_t cylinder;
    uint8_t head;
    uint8_t sectorId;
    uint8_t sizeCode;
    uint8_t flags;  // kSector*
    uint8_t unused;
    uint16_t storedBytes;  // at most 128 << sizeCode; fewer cannot be read whole
    uint32_t dataOffset;   // from the start of the file
};
static_assert(sizeof(SectorEntry) == kSectorBytes);

enum : uint8_t {
    kSectorHasId = 0x01,      // clear: data without an ID field, never found
    kSectorHasData = 0x02,    // clear: ID seen, no data address mark
    kSectorDeleted = 0x04,    // deleted data address mark
    kSectorDataError = 0x08,  // data CRC error
};

}  // namespace sectormap
