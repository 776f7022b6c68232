// A diskette as an image describes it: for each physical track, its sectors
// in the order they pass under the head, each with its ID field and its data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/track_source.h"

struct Sector {
    // The ID field as the formatter wrote it (may differ from the physical place).
    uint8_t cylinder = 0;
    uint8_t head = 0;
    uint8_t sectorId = 0;
    uint8_t sizeCode = 0;

    // False for data found without an ID field: no read can ever find it.
    bool hasIdField = true;
    // False when the ID was seen but no data could be read (no data address mark).
    bool hasData = true;
    // Recorded with a deleted data address mark.
    bool deleted = false;
    // Data read with a CRC error; `data` holds what was read.
    bool dataError = false;
    // The ID field itself failed its CRC (dataError is set too: a controller
    // that matches such an ID ends the read with a CRC error).
    bool idError = false;
    // For an image of flux: the revolution (counted from 1) this copy was
    // read on; 0 for images that store one copy.
    uint8_t revolution = 0;

    // 128 << sizeCode bytes when the image stores the whole sector; an image
    // may store fewer, and then the sector cannot be read whole.
    std::vector<uint8_t> data;
};

struct Track {
    uint8_t cylinder = 0;  // its place: physical, or the drive's in a stepped view
    uint8_t head = 0;
    // Recorded in FM (single density); a PC's read command asks for MFM.
    bool frequencyModulation = false;
    // The data rate in kbit/s (250, 300, 500) as the image states it
    // (ImageDisk's mode), and as a flux image's or a drive's flux showed it;
    // 0 where the image says nothing or holds no flux.
    uint16_t statedRateKbps = 0;
    uint16_t foundRateKbps = 0;
    std::vector<Sector> sectors;
    // Empty unless the track could not be decoded: then one clause saying
    // why, found when the track was first asked for, and no sectors.
    std::string damage;
};

// Every track at once: what a sector image holds, and a source of its own tracks.
struct SectorMap : TrackSource {
    std::vector<Track> tracks;

    // The track at a physical place, or nullptr when the image has none there.
    const Track* track(uint8_t cylinder, uint8_t head) const override {
        for (const Track& t : tracks) {
            if (t.cylinder == cylinder && t.head == head) {
                return &t;
            }
        }
        return nullptr;
    }
    unsigned cylinders() const override {
        unsigned count = 0;
        for (const Track& t : tracks) {
            count = t.cylinder + 1u > count ? t.cylinder + 1u : count;
        }
        return count;
    }
    const SectorMap* heldWhole() const override { return this; }
};

// Every track `source` has, each place asked for in turn: what --inspect
// shows and the fixture tools rewrite.
SectorMap everyTrack(const TrackSource& source);
// The same, read as the converter's retries would read a real disk: a track
// with a failing sector is asked for again after readFailed(), and a place
// that gave no track asked for again, up to `rereads` times; `notReady` says
// why the drive stopped answering, if it did.
SectorMap everyTrack(const TrackSource& source, unsigned rereads, std::string& notReady);
