// One INT 13h read served from a flat sector map under the PC's read rules:
// the map's tables, held in memory, say where each sector's stored bytes lie.
//
// `Media` moves the bytes: copy(dataOffset, bytes, bufferOffset) transfers
// stored sector bytes into the caller's buffer and says whether it could;
// zero(bufferOffset, bytes) clears part of it. Offsets and lengths are 32-bit:
// a whole request may be 64 KiB. Freestanding, for DISKETTE.COM and the tests.
#pragma once

#include <stdint.h>

#include "emulated_pc/diskette/read_rules.h"
#include "tools/dosbox/sector_map_file.h"

namespace diskette {

struct MapIndex {
    const sectormap::TrackEntry* tracks;
    uint16_t trackCount;
    const sectormap::SectorEntry* sectors;
};

// The bytes a buffer at `bankOffset` (its physical address modulo 64 KiB)
// takes before the DMA boundary.
inline uint32_t roomBeforeBoundary(uint16_t bankOffset) {
    return 0x10000 - uint32_t{bankOffset};
}

// The drive the read rules see: the map's tables, and `Media` for the bytes.
template <class Media>
class MapDrive {
  public:
    using TrackRef = const sectormap::TrackEntry*;

    MapDrive(const MapIndex& map, Media& media) : map_(map), media_(media) {}

    bool present() const { return true; }

    const sectormap::TrackEntry* track(uint8_t cylinder, uint8_t head) const {
        for (uint16_t t = 0; t < map_.trackCount; ++t) {
            if (map_.tracks[t].cylinder == cylinder && map_.tracks[t].head == head) {
                return &map_.tracks[t];
            }
        }
        return nullptr;
    }

    uint32_t sectorCount(const sectormap::TrackEntry* track) const { return track->sectorCount; }

    bool frequencyModulation(const sectormap::TrackEntry* track) const {
        return (track->flags & sectormap::kTrackFm) != 0;
    }

    SectorFacts sector(const sectormap::TrackEntry* track, uint32_t index) const {
        const sectormap::SectorEntry& s = entry(track, index);
        return {(s.flags & sectormap::kSectorHasId) != 0,
                (s.flags & sectormap::kSectorHasData) != 0,
                (s.flags & sectormap::kSectorDeleted) != 0,
                (s.flags & sectormap::kSectorDataError) != 0,
                s.cylinder,
                s.head,
                s.sectorId,
                s.sizeCode,
                s.storedBytes};
    }

    bool copy(const sectormap::TrackEntry* track, uint32_t index, uint16_t bytes,
              uint32_t bufferOffset) {
        return media_.copy(entry(track, index).dataOffset, bytes, bufferOffset);
    }

    void zero(uint32_t bufferOffset, uint32_t bytes) { media_.zero(bufferOffset, bytes); }
    void skipped(uint8_t, uint8_t) {}
    void moved(uint8_t, uint8_t) {}

  private:
    const sectormap::SectorEntry& entry(const sectormap::TrackEntry* track, uint32_t index) const {
        return map_.sectors[track->firstSector + index];
    }

    const MapIndex& map_;
    Media& media_;
};

template <class Media>
ReadResult readSectors(const MapIndex& map, Media& media, const uint8_t* table,
                       const ReadRequest& request) {
    MapDrive<Media> drive(map, media);
    return ReadRules<MapDrive<Media>>::read(drive, table, request);
}

}  // namespace diskette
