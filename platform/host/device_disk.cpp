// Reading the disk through the device: the port found and opened before the
// dialogue, each track captured when the converter first reaches it (again
// after a failing read), the drive stopped on every way out, and the flux
// kept when asked at the end of the run.
#include "platform/host/device_disk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "image/device/device_tracks.h"
#include "image/flux/scp_writer.h"
#include "platform/host/clean_up.h"
#include "platform/host/line_speed.h"
#include "platform/host/serial_port.h"

namespace {

constexpr const char* kDeviceName = "greaseweazle";
// A scenery disk's cylinders, as the disk numbers it.
constexpr unsigned kCylinders = 40;

// What the signal-time stop needs of each open device: its port and drive.
struct StopSlot {
    volatile int fd = -1;
    volatile uint8_t unit = 0;
};
constexpr std::size_t kStopSlots = 16;  // one per diskette drive
StopSlot stopSlots[kStopSlots];

// Sends `packet` and waits a moment for its two-byte answer; async-signal-safe.
void sendAndAwait(int fd, const uint8_t* packet, std::size_t size) {
    if (::write(fd, packet, size) != static_cast<ssize_t>(size)) {
        return;
    }
    uint8_t answer[2];
    std::size_t have = 0;
    for (int waits = 0; waits < 5 && have < sizeof answer; ++waits) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::read(fd, answer + have, sizeof answer - have);
        if (got <= 0) {
            return;
        }
        have += static_cast<std::size_t>(got);
    }
}

// Motor off and drive deselected on every open device, from a signal handler
// or an exit: the line reset ends any read first.
void stopDrivesNow() {
    for (StopSlot& slot : stopSlots) {
        const int fd = slot.fd;
        if (fd < 0) {
            continue;
        }
        slot.fd = -1;
        setLineSpeed(fd, greaseweazle::kResetBaud);
        setLineSpeed(fd, greaseweazle::kNormalBaud);
        tcflush(fd, TCIFLUSH);
        const uint8_t motorOff[] = {greaseweazle::kMotor, 4, slot.unit, 0};
        const uint8_t deselect[] = {greaseweazle::kDeselect, 2};
        sendAndAwait(fd, motorOff, sizeof motorOff);
        sendAndAwait(fd, deselect, sizeof deselect);
    }
}

// Puts a device's port among those a signal stops; the index of its slot,
// or kStopSlots when every slot is taken.
std::size_t watchForSignals(int fd, unsigned unit) {
    for (std::size_t i = 0; i < kStopSlots; ++i) {
        if (stopSlots[i].fd < 0) {
            stopSlots[i].unit = static_cast<uint8_t>(unit);
            stopSlots[i].fd = fd;
            cleanup::deviceInUse(stopDrivesNow);
            return i;
        }
    }
    return kStopSlots;
}

void forgetForSignals(std::size_t index) {
    if (index < kStopSlots) {
        stopSlots[index].fd = -1;
    }
    if (std::none_of(std::begin(stopSlots), std::end(stopSlots),
                     [](const StopSlot& slot) { return slot.fd >= 0; })) {
        cleanup::deviceInUse(nullptr);
    }
}

// One line on standard error while a track is captured, for a person at a
// terminal only; gone again before the converter goes on.
class Progress {
  public:
    Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}
    ~Progress() { clear(); }
    void show(const CaptureNote& note) {
        if (!shown_) {
            return;
        }
        std::fprintf(stderr, "\rksconv: reading cylinder %2u head %u, %u revolutions%s\033[K",
                     note.cylinder, note.head, note.revolutions,
                     note.attempt > 0 ? ", read again" : "");
        std::fflush(stderr);
        written_ = true;
    }
    void clear() {
        if (written_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            written_ = false;
        }
    }

  private:
    bool shown_;
    bool written_ = false;
};

// Writes the .scp file beside its final name and links it into place: an
// existing file is never written over, and no part of it is left behind.
bool saveFlux(const std::string& path, const std::vector<const FluxTrack*>& captures,
              std::string& message) {
    const std::string temporary = path + ".ksconv-partial";
    cleanup::addTemporary(cleanup::Temporary::FluxFile, temporary);
    const std::vector<uint8_t> bytes = writeScp(captures);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = wrote > 0;
        done += written ? static_cast<std::size_t>(wrote) : 0;
    }
    written = fd >= 0 && ::fsync(fd) == 0 && written;
    written = fd >= 0 && ::close(fd) == 0 && written;
    // A file that appeared meanwhile is not written over either.
    written = written && ::link(temporary.c_str(), path.c_str()) == 0;
    ::unlink(temporary.c_str());
    cleanup::forgetTemporary(temporary);
    if (!written) {
        message = "--save-flux " + path + " could not be written";
    }
    return written;
}

// The disk in a drive on the device, as the emulated drive's tracks.
class DeviceDisk final : public TrackSource {
  public:
    DeviceDisk(std::unique_ptr<SerialPort> port, const DeviceReadOptions& options,
               std::string saveFluxPath, SteppingDecision& stepping)
        : port_(std::move(port)),
          device_(*port_),
          tracks_(device_, options),
          saveFlux_(std::move(saveFluxPath)),
          stepping_(stepping),
          forced_(options.stepping != Stepping::Automatic) {
        tracks_.onCaptureStart([this](const CaptureNote& note) { progress_.show(note); });
        stopSlot_ = watchForSignals(port_->fd(), options.drive.unit);
        live().push_back(this);
    }
    DeviceDisk(const DeviceDisk&) = delete;
    DeviceDisk& operator=(const DeviceDisk&) = delete;
    ~DeviceDisk() override {
        std::string ignored;
        finish("the run did not end", ignored);
        std::erase(live(), this);
    }

    Greaseweazle& device() { return device_; }

    const Track* track(uint8_t cylinder, uint8_t head) const override {
        if (finished_) {
            return nullptr;
        }
        const Track* track = tracks_.track(cylinder, head);
        progress_.clear();
        if (track != nullptr && !forced_) {
            stepping_.doubleStep = tracks_.doubleStepped();
            stepping_.why = tracks_.doubleStepped()
                                ? "the IDs at physical cylinder 2 say cylinder 1"
                                : "read at the drive's own track pitch";
        }
        return track;
    }
    void readFailed(uint8_t cylinder, uint8_t head) const override {
        tracks_.readFailed(cylinder, head);
    }
    std::string notReady() const override {
        return finished_ ? "the drive was stopped" : tracks_.lastFault();
    }
    unsigned cylinders() const override { return kCylinders; }

    // Stops the drive and, when `whyNotKept` is empty and asked, writes the
    // flux read; false with `message` when it could not be written. `message`
    // also says so when nothing was read to keep, or why it was not kept.
    // Once only.
    bool finish(const std::string& whyNotKept, std::string& message) {
        if (finished_) {
            return true;
        }
        finished_ = true;
        progress_.clear();
        device_.stop();
        forgetForSignals(stopSlot_);
        if (saveFlux_.empty()) {
            return true;
        }
        if (!whyNotKept.empty()) {
            message = "--save-flux " + saveFlux_ + " not written: " + whyNotKept;
            return true;
        }
        // Every capture of each place, all its revolutions, as one track.
        std::vector<const FluxTrack*> captures;
        for (unsigned cylinder = 0; cylinder <= flux_limits::kMaxCylinder; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                if (const FluxTrack* flux = tracks_.flux(cylinder, head)) {
                    captures.push_back(flux);
                }
            }
        }
        if (captures.empty()) {
            message = "--save-flux " + saveFlux_ + " not written: nothing was read from the disk";
            return true;
        }
        return saveFlux(saveFlux_, captures, message);
    }

    // Every device open now.
    static std::vector<DeviceDisk*>& live() {
        static std::vector<DeviceDisk*> disks;
        return disks;
    }

  private:
    std::unique_ptr<SerialPort> port_;
    Greaseweazle device_;
    mutable DeviceTracks tracks_;
    mutable Progress progress_;
    std::string saveFlux_;
    SteppingDecision& stepping_;
    bool forced_;
    std::size_t stopSlot_ = kStopSlots;
    bool finished_ = false;
};

}  // namespace

bool isDeviceName(const std::string& name) {
    return name == kDeviceName || name.rfind(std::string(kDeviceName) + ":", 0) == 0;
}

LoadStatus openDisk(const std::string& path, LoadedImage& image, std::string& message,
                    Stepping stepping, const ImageLoadOptions& options,
                    const DeviceDiskOptions& device) {
    if (!isDeviceName(path)) {
        return loadImage(path, image, message, stepping, options);
    }
    DeviceReadOptions read;
    read.stepping = stepping;
    if (!parseDriveChoice(device.drive, read.drive)) {
        message = "--device-drive " + device.drive + ": not a drive (A, B, or 0 to 3)";
        return LoadStatus::Unreadable;
    }
    if (!device.saveFlux.empty()) {
        std::error_code error;
        if (std::filesystem::symlink_status(device.saveFlux, error).type() !=
            std::filesystem::file_type::not_found) {
            message = "--save-flux " + device.saveFlux +
                      ": already exists; ksconv never writes over a file";
            return LoadStatus::Unreadable;
        }
    }
    std::string port = path.size() > std::string(kDeviceName).size()
                           ? path.substr(std::string(kDeviceName).size() + 1)
                           : findGreaseweazle();
    if (port.empty()) {
        message = path + ": no Greaseweazle is plugged in (none has USB ID 1209:4d69)";
        return LoadStatus::Unreadable;
    }
    auto serial = std::make_unique<SerialPort>();
    std::string error;
    if (serial->open(port, error) != PortOpen::Ok) {
        message = path + ": " + error;
        return LoadStatus::Unreadable;
    }
    image = LoadedImage{};
    image.path = path;
    image.format = "Greaseweazle";
    image.stepping.why = "found at the first read, from the IDs at physical cylinder 2";
    if (stepping != Stepping::Automatic) {
        image.stepping.doubleStep = stepping == Stepping::Double;
        image.stepping.why = stepping == Stepping::Double ? "--double-step" : "--single-step";
    }
    auto disk =
        std::make_unique<DeviceDisk>(std::move(serial), read, device.saveFlux, image.stepping);
    if (disk->device().open(error) != DeviceFault::None) {
        // The port found is named; one given is in the path already.
        message = path + ": " + (path == kDeviceName ? port + ": " : "") + error;
        image = LoadedImage{};
        return LoadStatus::Unreadable;
    }
    image.lazy = std::move(disk);
    return LoadStatus::Loaded;
}

bool finishDevices(const std::string& whyNotKept, std::string& notes) {
    bool written = true;
    // A copy: a finished device stays in the list until it is destroyed.
    for (DeviceDisk* disk : std::vector<DeviceDisk*>(DeviceDisk::live())) {
        std::string message;
        written = disk->finish(whyNotKept, message) && written;
        if (!message.empty()) {
            notes += (notes.empty() ? "" : "; ") + message;
        }
    }
    return written;
}
