// A disk in a drive on a Greaseweazle as a source of tracks: each track is
// captured when it is first asked for, decoded by the flux path every flux
// image takes, and kept; a track whose read failed is captured again when it
// is next asked for. Places are physical: image/stepping.h maps them to the
// drive's, from a probe of one track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/device/greaseweazle.h"
#include "image/flux/flux_track.h"
#include "image/sector_map.h"
#include "image/track_source.h"

struct DeviceReadOptions {
    DriveChoice drive;
    // Whole revolutions of a first capture; each capture again adds two more.
    unsigned revolutions = 2;
    // Captures of one track after its first, at most.
    unsigned rereads = 3;
};

// What one capture is, for progress lines.
struct CaptureNote {
    unsigned cylinder = 0;  // physical
    unsigned head = 0;
    unsigned revolutions = 0;
    unsigned attempt = 0;  // 0 for the first capture of the track
};

// Told as each capture starts and ends (however it ended): what a machine
// shows while the drive reads.
class CaptureProgress {
  public:
    virtual ~CaptureProgress() = default;
    virtual void started(const CaptureNote& note) = 0;
    virtual void ended() = 0;
};

class DeviceTracks final : public TrackSource {
  public:
    DeviceTracks(Greaseweazle& device, const DeviceReadOptions& options,
                 CaptureProgress* progress = nullptr)
        : device_(device), options_(options), progress_(progress) {}

    // The track at a physical place, captured the first time it is asked
    // for. After readFailed() of the place it is captured again, with two
    // more revolutions, and all of its flux is decoded together, so each
    // sector keeps its first good copy from any capture (up to `rereads`
    // captures again; then the track as it is). Null when the capture
    // failed: notReady() says why. After a fault that ends every read (no
    // disk, no track 0, the device lost), or kMostFailedInARow failed
    // captures with no good one between, every later call fails
    // at once, without a word to the device; so does every call after stop().
    const Track* track(uint8_t cylinder, uint8_t head) const override;
    void readFailed(uint8_t cylinder, uint8_t head) const override;
    // Why the last track() gave no track, as one clause naming the place;
    // empty when it gave one.
    std::string notReady() const override;
    unsigned cylinders() const override { return flux_limits::kMaxCylinder + 1; }
    bool readsADrive() const override { return true; }

    // Motor off and drive deselected; nothing is read after. Once only.
    void stop();
    bool stopped() const { return stopped_; }

    // Every capture of each place, all its revolutions as one track, as a
    // SuperCard Pro file; empty when nothing was captured.
    std::vector<uint8_t> capturedAsScp() const;

  private:
    struct Place {
        bool captured = false;
        unsigned captures = 0;
        bool readAgain = false;  // a read failed since the last capture
        FluxTrack flux;          // every capture's revolutions, one after another
        Track track;
    };

    Place* place(unsigned cylinder, unsigned head) const;
    bool captureInto(Place& place, unsigned cylinder, unsigned head) const;
    void noteFault(DeviceFault fault, unsigned cylinder, unsigned head) const;

    Greaseweazle& device_;
    DeviceReadOptions options_;
    CaptureProgress* progress_;
    bool stopped_ = false;
    // What was read is kept as it is read: asking does not change the disk.
    mutable std::vector<Place> places_;
    // Failed captures since the last good one; so many end every read.
    static constexpr unsigned kMostFailedInARow = 5;
    mutable unsigned failedInARow_ = 0;
    // Whether reads have ended, and the fault that ended them, as a clause.
    mutable bool ended_ = false;
    mutable std::string endedWhy_;
    // Why the last track() gave no track; empty when it gave one.
    mutable std::string lastWhy_;
};
