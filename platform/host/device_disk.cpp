// Reading the disk through the device: the port found and opened before the
// dialogue, the drive stopped on every way out, the progress line on the
// terminal, and the flux kept when asked at the end of the run.
#include "platform/host/device_disk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <span>

#include "image/device/device_tracks.h"
#include "platform/host/clean_up.h"
#include "platform/host/line_speed.h"
#include "platform/host/serial_port.h"

namespace {

constexpr const char* kDeviceName = "greaseweazle";
// A scenery disk's cylinders, as the disk numbers it.
constexpr unsigned kCylinders = 40;

// Sends `packet` and waits a moment for its two-byte answer; async-signal-safe.
void sendAndAwait(int fd, std::span<const uint8_t> packet) {
    if (::write(fd, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) {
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

// Motor off and drive deselected on every device in `record`, from a signal
// handler or an exit: the line reset ends any read first.
void stopDrivesNow(void* record) {
    auto& stops = *static_cast<OpenDevices::StopRecord*>(record);
    for (std::size_t i = 0; i < OpenDevices::StopRecord::kSlots; ++i) {
        const int fd = stops.fd[i];
        if (fd < 0) {
            continue;
        }
        stops.fd[i] = -1;
        setLineSpeed(fd, greaseweazle::kResetBaud);
        setLineSpeed(fd, greaseweazle::kNormalBaud);
        tcflush(fd, TCIFLUSH);
        const greaseweazle::StopPackets packets = greaseweazle::stopPackets(stops.unit[i]);
        sendAndAwait(fd, packets.motorOff);
        sendAndAwait(fd, packets.deselect);
    }
}

// One line on standard error while a track is captured, for a person at a
// terminal only; gone again before the converter goes on.
class ProgressLine final : public CaptureProgress {
  public:
    ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}
    ~ProgressLine() override { ended(); }
    void started(const CaptureNote& note) override {
        if (!shown_) {
            return;
        }
        std::fprintf(stderr, "\rksconv: reading cylinder %2u head %u, %u revolutions%s\033[K",
                     note.cylinder, note.head, note.revolutions,
                     note.attempt > 0 ? ", read again" : "");
        std::fflush(stderr);
        written_ = true;
    }
    void ended() override {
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
bool saveFlux(const std::string& path, const std::vector<uint8_t>& bytes, std::string& message) {
    const std::string temporary = path + ".ksconv-partial";
    cleanup::addTemporary(cleanup::Temporary::FluxFile, temporary);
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

}  // namespace

// One device: its port, the client speaking through it, and its disk's tracks.
struct OpenDevices::Device {
    Device(const DeviceReadOptions& options, std::string saveFlux)
        : gw(port), tracks(gw, options, &progress), fluxPath(std::move(saveFlux)) {}

    SerialPort port;
    Greaseweazle gw;
    ProgressLine progress;
    DeviceTracks tracks;
    std::string fluxPath;                   // --save-flux, or empty
    std::size_t slot = StopRecord::kSlots;  // its place in the stop record

    // Stops the drive and, when `whyNotKept` is empty and asked, writes the
    // flux read; false with `message` when it could not be written. `message`
    // also says so when nothing was read to keep, or why it was not kept.
    // Once only.
    bool finish(const std::string& whyNotKept, std::string& message) {
        if (tracks.stopped()) {
            return true;
        }
        progress.ended();
        tracks.stop();
        if (fluxPath.empty()) {
            return true;
        }
        if (!whyNotKept.empty()) {
            message = "--save-flux " + fluxPath + " not written: " + whyNotKept;
            return true;
        }
        const std::vector<uint8_t> bytes = tracks.capturedAsScp();
        if (bytes.empty()) {
            message = "--save-flux " + fluxPath + " not written: nothing was read from the disk";
            return true;
        }
        return saveFlux(fluxPath, bytes, message);
    }
};

OpenDevices::OpenDevices() {
    for (std::size_t i = 0; i < StopRecord::kSlots; ++i) {
        stops_.fd[i] = -1;
        stops_.unit[i] = 0;
    }
}

OpenDevices::~OpenDevices() {
    std::string ignored;
    finish("the run did not end", ignored);
}

bool isDeviceName(const std::string& name) {
    return name == kDeviceName || name.rfind(std::string(kDeviceName) + ":", 0) == 0;
}

LoadStatus OpenDevices::openDisk(const std::string& path, MountedDisk& image, std::string& message,
                                 Stepping stepping, const ImageLoadOptions& options,
                                 const DeviceDiskOptions& device) {
    if (!isDeviceName(path)) {
        return loadImage(path, image, message, stepping, options);
    }
    DeviceReadOptions read;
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
    auto opened = std::make_unique<Device>(read, device.saveFlux);
    std::string error;
    if (opened->port.open(port, error) != PortOpen::Ok) {
        message = path + ": " + error;
        return LoadStatus::Unreadable;
    }
    for (std::size_t i = 0; i < StopRecord::kSlots && opened->slot == StopRecord::kSlots; ++i) {
        if (stops_.fd[i] < 0) {
            opened->slot = i;
            stops_.unit[i] = static_cast<uint8_t>(read.drive.unit);
            stops_.fd[i] = opened->port.fd();
            cleanup::devicesInUse(stopDrivesNow, &stops_);
        }
    }
    if (opened->gw.open(error) != DeviceFault::None) {
        // The port found is named; one given is in the path already.
        message = path + ": " + (path == kDeviceName ? port + ": " : "") + error;
        release(*opened);
        return LoadStatus::Unreadable;
    }
    image = MountedDisk{};
    image.path = path;
    image.format = "Greaseweazle";
    image.stepped = std::make_unique<SteppedTracks>(opened->tracks, stepping, kCylinders);
    devices_.push_back(std::move(opened));
    return LoadStatus::Loaded;
}

bool OpenDevices::finish(const std::string& whyNotKept, std::string& notes) {
    bool written = true;
    for (const std::unique_ptr<Device>& device : devices_) {
        std::string message;
        written = device->finish(whyNotKept, message) && written;
        release(*device);
        if (!message.empty()) {
            notes += (notes.empty() ? "" : "; ") + message;
        }
    }
    return written;
}

void OpenDevices::release(Device& device) {
    if (device.slot >= StopRecord::kSlots) {
        return;
    }
    stops_.fd[device.slot] = -1;
    device.slot = StopRecord::kSlots;
    bool anyOpen = false;
    for (std::size_t i = 0; i < StopRecord::kSlots; ++i) {
        anyOpen = anyOpen || stops_.fd[i] >= 0;
    }
    if (!anyOpen) {
        cleanup::devicesInUse(nullptr, nullptr);
    }
}
