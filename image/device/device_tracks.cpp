// Tracks from the device: capture, keep, decode, capture again.
#include "image/device/device_tracks.h"

#include "image/flux/flux_decoder.h"
#include "image/flux/scp_writer.h"

namespace {

// Appends `more` to `flux`, revolution after revolution: `more` starts and
// ends at an index pulse, as `flux` does.
void appendRevolutions(FluxTrack& flux, const FluxTrack& more) {
    // Taken before the insert, since the new indexes must shift by the old interval count.
    const std::size_t offset = flux.intervals.size();
    flux.intervals.insert(flux.intervals.end(), more.intervals.begin(), more.intervals.end());
    // The first pulse of the addition is the last one already held, so it is skipped. Indexes {0,
    // 50, 100} joined by {0, 48, 97} become {0, 50, 100, 148, 197}: four revolutions, five pulses.
    for (std::size_t i = flux.indexes.empty() ? 0 : 1; i < more.indexes.size(); ++i) {
        flux.indexes.push_back(offset + more.indexes[i]);
    }
}

}  // namespace

DeviceTracks::Place* DeviceTracks::place(unsigned cylinder, unsigned head) const {
    if (cylinder > flux_limits::kMaxCylinder || head > 1) {
        return nullptr;
    }
    if (places_.empty()) {
        // Sized once, for all places, so pointers handed out into the vector stay valid.
        places_.resize((flux_limits::kMaxCylinder + 1) * 2);
    }
    return &places_[cylinder * 2 + head];
}

void DeviceTracks::noteFault(DeviceFault fault, unsigned cylinder, unsigned head) const {
    lastWhy_ = device_.describe(fault, cylinder, head);
    // A fault one capture met is tried again when the place is next asked
    // for; one that ends the device, or the same trouble capture after
    // capture, ends every read.
    if (endsEveryRead(fault) || ++failedInARow_ >= kMostFailedInARow) {
        // The reason is kept apart from lastWhy_ because track() clears that on each call.
        ended_ = true;
        endedWhy_ = lastWhy_;
    }
}

bool DeviceTracks::captureInto(Place& at, unsigned cylinder, unsigned head) const {
    if (!device_.spinning()) {
        if (const DeviceFault fault = device_.spinUp(options_.drive); fault != DeviceFault::None) {
            noteFault(fault, cylinder, head);
            return false;
        }
    }
    // With the default options, successive captures of a place take 2, 4, 6 and 8 revolutions.
    const unsigned revolutions = options_.revolutions + 2 * at.captures;
    if (progress_ != nullptr) {
        progress_->started({cylinder, head, revolutions, at.captures});
    }
    FluxTrack flux;
    unsigned overflows = 0;
    const DeviceFault fault = device_.capture(cylinder, head, revolutions, flux, overflows);
    if (progress_ != nullptr) {
        // Comes before the fault check, so each started() is matched even when the capture fails.
        progress_->ended();
    }
    if (fault != DeviceFault::None) {
        noteFault(fault, cylinder, head);
        return false;
    }
    failedInARow_ = 0;
    // N revolutions are bounded by N + 1 pulses.
    const std::size_t kept = at.flux.indexes.empty() ? 0 : at.flux.indexes.size() - 1;
    if (kept + revolutions > flux_limits::kMaxRevolutions ||
        at.flux.intervals.size() + flux.intervals.size() > flux_limits::kMaxIntervals) {
        // When the joined flux would pass a limit, the older captures are dropped and the new one
        // stands alone.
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
    // Flux that does not decode still counts as a capture: the place gets a track without sectors,
    // and the caller receives that instead of null.
    if (!decodeFluxTrack(at.flux, decoded, error)) {
        decoded = Track{};
    }
    // Set after decoding, because the failure branch above replaces the whole track.
    decoded.cylinder = static_cast<uint8_t>(cylinder);
    decoded.head = static_cast<uint8_t>(head);
    at.track = std::move(decoded);
    return true;
}

const Track* DeviceTracks::track(uint8_t cylinder, uint8_t head) const {
    lastWhy_.clear();
    if (stopped_) {
        return nullptr;
    }
    if (ended_) {
        // Nothing more is asked of a device that is gone or a drive with no disk.
        lastWhy_ = endedWhy_;
        return nullptr;
    }
    Place* at = place(cylinder, head);
    if (at == nullptr) {
        return nullptr;
    }
    // captures includes the first one, so with rereads at 3 a place is captured at most four
    // times.
    const bool again = at->captured && at->readAgain && at->captures <= options_.rereads;
    // Cleared before the capture, so each further capture needs a new readFailed().
    at->readAgain = false;
    if ((!at->captured || again) && !captureInto(*at, cylinder, head)) {
        return nullptr;
    }
    return &at->track;
}

void DeviceTracks::readFailed(uint8_t cylinder, uint8_t head) const {
    // A place never captured needs no mark, since track() captures it anyway.
    if (Place* at = place(cylinder, head); at != nullptr && at->captured) {
        at->readAgain = true;
    }
}

std::string DeviceTracks::notReady() const {
    // Checked first because track() leaves lastWhy_ empty once stopped.
    if (stopped_) {
        return "the drive was stopped";
    }
    return lastWhy_;
}

void DeviceTracks::stop() {
    if (!stopped_) {
        stopped_ = true;
        device_.stop();
    }
}

std::vector<uint8_t> DeviceTracks::capturedAsScp() const {
    std::vector<const FluxTrack*> captures;
    // Goes by cylinder, then head. The pointers borrow from places_, which does not change before
    // the file is written.
    for (const Place& at : places_) {
        if (at.captured) {
            captures.push_back(&at.flux);
        }
    }
    return captures.empty() ? std::vector<uint8_t>{} : writeScp(captures);
}
