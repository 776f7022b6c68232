// A mounted disk as the drive meets it: tracks asked for one at a time.
#pragma once

#include <cstdint>
#include <string>

struct SectorMap;
struct Track;

// Where a drive's tracks come from: a sector image's map held whole, a flux
// or bitstream image decoded track by track, or a drive reading a real disk.
// Places are physical ones, except those of the stepped view over a source
// (image/stepping.h), which are the emulated drive's own.
//
// track() reads a place on first use and keeps what it found: the pointer
// stays valid until readFailed() for that place or the end of the source.
// It is nullptr where nothing is recorded; a track whose decoding failed
// comes back with `damage` saying why, and reads of it fail with that reason.
// readFailed() tells the source that a read of the place did not succeed:
// an image ignores it, a drive may look again (more revolutions) on the
// next track() of that place. Both are const, since asking does not change
// the disk: a source that reads lazily keeps what it read in mutable members.
// notReady() is empty unless the last track() found the drive itself not
// answering (no disk, the reader unplugged): then one clause saying why, and
// the read fails as a drive's that never answers, in a time-out.
class TrackSource {
  public:
    virtual ~TrackSource() = default;

    virtual const Track* track(uint8_t cylinder, uint8_t head) const = 0;
    virtual void readFailed(uint8_t /*cylinder*/, uint8_t /*head*/) const {}
    virtual std::string notReady() const { return {}; }
    // Every place that may hold a track lies below this cylinder, on head 0 or 1.
    virtual unsigned cylinders() const = 0;

    // What the stepping rule may look at: the source's every track when it
    // holds them all at once (a sector image's map), else nullptr.
    virtual const SectorMap* heldWhole() const { return nullptr; }
    // Whether each track asked for is read from a disk in a drive, at a cost.
    virtual bool readsADrive() const { return false; }
};
