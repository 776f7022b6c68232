// The page's flux reader: opened before the dialogue, stopped at the end of
// the run or at Cancel, its capture handed to the page.
#include "platform/web/web_device.h"

#include "platform/web/page_bridge.h"

namespace {

// A scenery disk's cylinders, as the disk numbers it.
constexpr unsigned kCylinders = 40;

}  // namespace

WebDevice::WebDevice(const DeviceReadOptions& options)
    : gw_(port_), tracks_(gw_, options, &progress_), cancellable_(tracks_) {}

bool WebDevice::open(MountedDisk& image, std::string& message) {
    std::string error;
    if (gw_.open(error) != DeviceFault::None) {
        message = "greaseweazle: " + error;
        return false;
    }
    image = MountedDisk{};
    image.path = "greaseweazle";
    image.format = "Greaseweazle";
    image.stepped = std::make_unique<SteppedTracks>(cancellable_, Stepping::Automatic, kCylinders);
    return true;
}

std::vector<uint8_t> WebDevice::finish(bool keep) {
    if (finished_) {
        return {};
    }
    finished_ = true;
    progress_.ended();
    tracks_.stop();
    return keep ? tracks_.capturedAsScp() : std::vector<uint8_t>{};
}

void WebDevice::Progress::started(const CaptureNote& note) {
    page::captureStarted(note.cylinder, note.head, note.revolutions, note.attempt);
}

void WebDevice::Progress::ended() {
    page::captureEnded();
}

const Track* WebDevice::Cancellable::track(uint8_t cylinder, uint8_t head) const {
    if (!cancelled_ && page::readCancelled()) {
        cancelled_ = true;
        tracks_.stop();
    }
    return cancelled_ ? nullptr : tracks_.track(cylinder, head);
}

void WebDevice::Cancellable::readFailed(uint8_t cylinder, uint8_t head) const {
    tracks_.readFailed(cylinder, head);
}

std::string WebDevice::Cancellable::notReady() const {
    return cancelled_ ? "the read was cancelled in the page" : tracks_.notReady();
}
