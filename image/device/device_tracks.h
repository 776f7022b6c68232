// A disk in a drive on a Greaseweazle as a source of tracks: each track is
// captured when it is first asked for, decoded by the flux path every flux
// image takes, and kept; a track whose read failed is captured again when it
// is next asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/device/greaseweazle.h"
#include "image/double_step.h"
#include "image/flux/flux_track.h"
#include "image/sector_map.h"

struct DeviceReadOptions {
    DriveChoice drive;
    // Automatic: found from the IDs read at physical cylinder 2, which say
    // cylinder 1 on a 40-track disk in an 80-track drive.
    Stepping stepping = Stepping::Automatic;
    // Whole revolutions of a first capture; each capture again adds two more.
    unsigned revolutions = 2;
    // Captures of one track after its first, at most.
    unsigned rereads = 3;
};

// What one capture was, for progress lines and for keeping the flux.
struct CaptureNote {
    unsigned cylinder = 0;  // as the disk numbers it
    unsigned head = 0;
    unsigned physicalCylinder = 0;
    unsigned revolutions = 0;
    unsigned attempt = 0;    // 0 for the first capture of the track
    unsigned overflows = 0;  // reads repeated because USB fell behind
};

class DeviceTracks {
  public:
    // Told of every capture that succeeded, with its flux (at the physical
    // place, all its revolutions), before it is decoded.
    using CaptureListener = std::function<void(const FluxTrack& flux, const CaptureNote& note)>;
    // Told of every capture as it starts (no flux yet, no overflows counted).
    using StartListener = std::function<void(const CaptureNote& note)>;

    DeviceTracks(Greaseweazle& device, const DeviceReadOptions& options)
        : device_(device), options_(options) {}

    void onCapture(CaptureListener listener) { listener_ = std::move(listener); }
    void onCaptureStart(StartListener listener) { startListener_ = std::move(listener); }

    // The track at (cylinder, head) as the disk numbers it, captured the first
    // time it is asked for. After readFailed() of the place it is captured
    // again, with two more revolutions, and all of its flux is decoded
    // together, so each sector keeps its first good copy from any capture
    // (up to `rereads` captures again; then the track as it is). Null when
    // the capture failed: lastFault() says why. After a fault that ends every
    // read (no disk, no track 0, the device lost or refusing) every later
    // call fails at once, without a word to the device.
    const Track* track(unsigned cylinder, unsigned head);
    // A read of the track failed: its next track() captures it again.
    void readFailed(unsigned cylinder, unsigned head);

    // Every revolution captured of the track at (cylinder, head), at the
    // physical place it was read; null before any capture of it.
    const FluxTrack* flux(unsigned cylinder, unsigned head) const;

    // Whether cylinders are read at twice their number; settled at the first read.
    bool doubleStepped() const { return stepping_ == Stepping::Double; }

    // The first fault that stopped a capture, and where; DeviceFault::None when none has.
    DeviceFault fault() const { return fault_; }
    unsigned faultCylinder() const { return faultCylinder_; }
    unsigned faultHead() const { return faultHead_; }
    // Why the last track() gave no track, as one clause naming the place;
    // empty when it gave one.
    std::string lastFault() const;

  private:
    struct Place {
        bool captured = false;
        unsigned captures = 0;
        bool readAgain = false;  // a read failed since the last capture
        FluxTrack flux;          // every capture's revolutions, one after another
        Track track;
    };

    Place* place(unsigned cylinder, unsigned head);
    bool settleStepping();
    bool captureInto(Place& place, unsigned cylinder, unsigned head, unsigned physical);
    void noteFault(DeviceFault fault, unsigned cylinder, unsigned head);
    unsigned physicalOf(unsigned cylinder) const;

    Greaseweazle& device_;
    DeviceReadOptions options_;
    Stepping stepping_ = Stepping::Automatic;
    CaptureListener listener_;
    StartListener startListener_;
    std::vector<Place> places_;
    DeviceFault fault_ = DeviceFault::None;
    unsigned faultCylinder_ = 0;
    unsigned faultHead_ = 0;
    // The fault of the last track(), and where it was met.
    DeviceFault last_ = DeviceFault::None;
    unsigned lastCylinder_ = 0;
    unsigned lastHead_ = 0;
};
