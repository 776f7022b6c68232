// Tracks from the device: capture, keep, decode, capture again.
#include "image/device/device_tracks.h"

#include "image/flux/flux_decoder.h"

namespace {

// Appends `more` to `flux`, revolution after revolution: `more` starts and
// ends at an index pulse, as `flux` does.
void appendRevolutions(FluxTrack& flux, const FluxTrack& more) {
    const std::size_t offset = flux.intervals.size();
    flux.intervals.insert(flux.intervals.end(), more.intervals.begin(), more.intervals.end());
    for (std::size_t i = flux.indexes.empty() ? 0 : 1; i < more.indexes.size(); ++i) {
        flux.indexes.push_back(offset + more.indexes[i]);
    }
}

}  // namespace

DeviceTracks::Place* DeviceTracks::place(unsigned cylinder, unsigned head) {
    if (cylinder > flux_limits::kMaxCylinder || head > 1) {
        return nullptr;
    }
    if (places_.empty()) {
        places_.resize((flux_limits::kMaxCylinder + 1) * 2);
    }
    return &places_[cylinder * 2 + head];
}

void DeviceTracks::noteFault(DeviceFault fault, unsigned cylinder, unsigned head) {
    last_ = fault;
    lastCylinder_ = cylinder;
    lastHead_ = head;
    if (fault_ == DeviceFault::None || fault == DeviceFault::Lost) {
        // A device lost later outranks a disk fault before: it ends everything.
        if (fault_ != DeviceFault::Lost) {
            fault_ = fault;
            faultCylinder_ = cylinder;
            faultHead_ = head;
        }
    }
}

unsigned DeviceTracks::physicalOf(unsigned cylinder) const {
    return stepping_ == Stepping::Double ? cylinder * 2 : cylinder;
}

bool DeviceTracks::captureInto(Place& at, unsigned cylinder, unsigned head, unsigned physical) {
    if (!device_.spinning()) {
        if (const DeviceFault fault = device_.spinUp(options_.drive); fault != DeviceFault::None) {
            noteFault(fault, cylinder, head);
            return false;
        }
    }
    const unsigned revolutions = options_.revolutions + 2 * at.captures;
    if (startListener_) {
        startListener_({cylinder, head, physical, revolutions, at.captures, 0});
    }
    FluxTrack flux;
    unsigned overflows = 0;
    if (const DeviceFault fault = device_.capture(physical, head, revolutions, flux, overflows);
        fault != DeviceFault::None) {
        noteFault(fault, cylinder, head);
        return false;
    }
    if (listener_) {
        listener_(flux, {cylinder, head, physical, revolutions, at.captures, overflows});
    }
    const std::size_t kept = at.flux.indexes.empty() ? 0 : at.flux.indexes.size() - 1;
    if (kept + revolutions > flux_limits::kMaxRevolutions ||
        at.flux.intervals.size() + flux.intervals.size() > flux_limits::kMaxIntervals) {
        at.flux = FluxTrack{};
    }
    if (at.flux.indexes.empty()) {
        at.flux = std::move(flux);
    } else {
        appendRevolutions(at.flux, flux);
    }
    ++at.captures;
    at.captured = true;
    std::string error;
    Track decoded;
    if (!decodeFluxTrack(at.flux, decoded, error)) {
        decoded = Track{};
    }
    decoded.cylinder = static_cast<uint8_t>(cylinder);
    decoded.head = static_cast<uint8_t>(head);
    at.track = std::move(decoded);
    return true;
}

bool DeviceTracks::settleStepping() {
    if (stepping_ != Stepping::Automatic) {
        return true;
    }
    if (options_.stepping != Stepping::Automatic) {
        stepping_ = options_.stepping;
        return true;
    }
    // Physical cylinder 2 holds cylinder 1 on a disk formatted 40 tracks
    // wide, cylinder 2 on one formatted at the drive's own pitch.
    Place probe;
    if (!captureInto(probe, 2, 0, 2)) {
        return false;
    }
    unsigned one = 0;
    unsigned two = 0;
    for (const Sector& sector : probe.track.sectors) {
        if (sector.hasIdField && !sector.idError) {
            one += sector.cylinder == 1;
            two += sector.cylinder == 2;
        }
    }
    stepping_ = one > two ? Stepping::Double : Stepping::Single;
    // The probe's capture is the track it turned out to be.
    const unsigned cylinder = stepping_ == Stepping::Double ? 1 : 2;
    probe.track.cylinder = static_cast<uint8_t>(cylinder);
    *place(cylinder, 0) = std::move(probe);
    return true;
}

const Track* DeviceTracks::track(unsigned cylinder, unsigned head) {
    last_ = DeviceFault::None;
    if (fault_ != DeviceFault::None && endsEveryRead(fault_)) {
        // Nothing more is asked of a device that is gone or a drive with no disk.
        last_ = fault_;
        lastCylinder_ = faultCylinder_;
        lastHead_ = faultHead_;
        return nullptr;
    }
    Place* at = place(cylinder, head);
    if (at == nullptr || !settleStepping()) {
        return nullptr;
    }
    const bool again = at->captured && at->readAgain && at->captures <= options_.rereads;
    at->readAgain = false;
    if (!at->captured || again) {
        const unsigned physical = physicalOf(cylinder);
        if (physical > flux_limits::kMaxCylinder || !captureInto(*at, cylinder, head, physical)) {
            return nullptr;
        }
    }
    return &at->track;
}

void DeviceTracks::readFailed(unsigned cylinder, unsigned head) {
    if (Place* at = place(cylinder, head); at != nullptr && at->captured) {
        at->readAgain = true;
    }
}

std::string DeviceTracks::lastFault() const {
    return last_ == DeviceFault::None ? std::string()
                                      : describeFaultAt(last_, lastCylinder_, lastHead_);
}

const FluxTrack* DeviceTracks::flux(unsigned cylinder, unsigned head) const {
    const std::size_t at = cylinder * 2 + head;
    if (head > 1 || at >= places_.size() || !places_[at].captured) {
        return nullptr;
    }
    return &places_[at].flux;
}
