// A disk in a drive on a Greaseweazle as a source of tracks: each track is
// captured when it is first asked for, decoded by the flux path every flux
// image takes, and kept; a track whose read failed can be captured again.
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

    DeviceTracks(Greaseweazle& device, const DeviceReadOptions& options)
        : device_(device), options_(options) {}

    void onCapture(CaptureListener listener) { listener_ = std::move(listener); }

    // The track at (cylinder, head) as the disk numbers it, captured the first
    // time it is asked for. Null when the device could not read it: fault()
    // says why.
    const Track* track(unsigned cylinder, unsigned head);
    // After a read of the track failed: captures it again with more
    // revolutions and decodes all of its flux together, so each sector keeps
    // its first good copy from any capture. The track as it was when no
    // further capture is allowed or the capture failed.
    const Track* reread(unsigned cylinder, unsigned head);

    // Every revolution captured of the track at (cylinder, head), at the
    // physical place it was read; null before any capture of it.
    const FluxTrack* flux(unsigned cylinder, unsigned head) const;

    // Whether cylinders are read at twice their number; settled at the first read.
    bool doubleStepped() const { return stepping_ == Stepping::Double; }

    // The first fault that stopped a capture, and where; DeviceFault::None when none has.
    DeviceFault fault() const { return fault_; }
    unsigned faultCylinder() const { return faultCylinder_; }
    unsigned faultHead() const { return faultHead_; }

  private:
    struct Place {
        bool captured = false;
        unsigned captures = 0;
        FluxTrack flux;  // every capture's revolutions, one after another
        Track track;
    };

    Place* place(unsigned cylinder, unsigned head);
    bool settleStepping();
    bool captureInto(Place& place, unsigned cylinder, unsigned head, unsigned physical);
    void noteFault(DeviceFault fault, unsigned cylinder, unsigned head);

    Greaseweazle& device_;
    DeviceReadOptions options_;
    Stepping stepping_ = Stepping::Automatic;
    CaptureListener listener_;
    std::vector<Place> places_;
    DeviceFault fault_ = DeviceFault::None;
    unsigned faultCylinder_ = 0;
    unsigned faultHead_ = 0;
};
