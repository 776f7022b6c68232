// Reading the disk through the device: the port found and opened, every
// track captured (again while a sector fails), the flux kept when asked,
// and the drive stopped on every way out.
#include "platform/host/device_disk.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
// A scenery disk's cylinders, as the disk numbers them.
constexpr unsigned kCylinders = 40;

// What the signal-time stop needs, set while the drive may spin.
volatile int stopFd = -1;
volatile uint8_t stopUnit = 0;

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

// Motor off and drive deselected from a signal handler or an exit: the line
// reset ends any read first.
void stopDriveNow() {
    const int fd = stopFd;
    if (fd < 0) {
        return;
    }
    stopFd = -1;
    setLineSpeed(fd, greaseweazle::kResetBaud);
    setLineSpeed(fd, greaseweazle::kNormalBaud);
    tcflush(fd, TCIFLUSH);
    const uint8_t motorOff[] = {greaseweazle::kMotor, 4, stopUnit, 0};
    const uint8_t deselect[] = {greaseweazle::kDeselect, 2};
    sendAndAwait(fd, motorOff, sizeof motorOff);
    sendAndAwait(fd, deselect, sizeof deselect);
}

// One line on standard error, rewritten, for a person at a terminal only.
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

bool hasFailingSector(const Track& track) {
    if (track.sectors.empty()) {
        return true;
    }
    for (const Sector& sector : track.sectors) {
        if (sector.dataError || !sector.hasData) {
            return true;
        }
    }
    return false;
}

// Writes the .scp file beside its final name and renames it into place.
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
        message = "--save-flux " + path + ": could not be written";
    }
    return written;
}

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
    SerialPort serial;
    std::string error;
    if (serial.open(port, error) != PortOpen::Ok) {
        message = path + ": " + error;
        return LoadStatus::Unreadable;
    }
    Greaseweazle gw(serial);
    if (gw.open(error) != DeviceFault::None) {
        message = path + ": " + port + ": " + error;
        return LoadStatus::Unreadable;
    }

    stopUnit = static_cast<uint8_t>(read.drive.unit);
    stopFd = serial.fd();
    cleanup::deviceInUse(stopDriveNow);
    Progress progress;
    DeviceTracks tracks(gw, read);
    tracks.onCapture([&](const FluxTrack&, const CaptureNote& note) { progress.show(note); });
    image = LoadedImage{};
    for (unsigned cylinder = 0; cylinder < kCylinders; ++cylinder) {
        for (unsigned head = 0; head < 2; ++head) {
            const Track* track = tracks.track(cylinder, head);
            for (unsigned again = 0;
                 track != nullptr && hasFailingSector(*track) && again < read.rereads; ++again) {
                track = tracks.reread(cylinder, head);
            }
            if (track != nullptr && !track->sectors.empty()) {
                image.map.tracks.push_back(*track);
            }
        }
        // Only an overflow is the track's own: any other fault (no disk, no
        // track 0, a device gone or refusing) would end every later read too.
        if (tracks.fault() != DeviceFault::None && tracks.fault() != DeviceFault::Overflow) {
            break;
        }
    }
    progress.clear();
    gw.stop();
    stopFd = -1;
    cleanup::deviceInUse(nullptr);

    // A track that overflowed on every try is left out, as an unreadable
    // track of an image is; any other fault ends the reading.
    if (const DeviceFault fault = tracks.fault();
        fault != DeviceFault::None && fault != DeviceFault::Overflow) {
        message = path + ": " + describeFault(fault) + ", reading cylinder " +
                  std::to_string(tracks.faultCylinder()) + " head " +
                  std::to_string(tracks.faultHead());
        return LoadStatus::Unreadable;
    }
    if (!device.saveFlux.empty()) {
        // Every capture of each place, all its revolutions, as one track.
        std::vector<const FluxTrack*> captures;
        for (unsigned cylinder = 0; cylinder < kCylinders; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                if (const FluxTrack* flux = tracks.flux(cylinder, head)) {
                    captures.push_back(flux);
                }
            }
        }
        if (!saveFlux(device.saveFlux, captures, message)) {
            return LoadStatus::Unreadable;
        }
    }
    image.path = path;
    image.format = "Greaseweazle";
    image.stepping.doubleStep = tracks.doubleStepped();
    image.stepping.why = tracks.doubleStepped() ? "the IDs at physical cylinder 2 say cylinder 1"
                                                : "read at the drive's own track pitch";
    if (stepping != Stepping::Automatic) {
        image.stepping.why = stepping == Stepping::Double ? "--double-step" : "--single-step";
    }
    return LoadStatus::Loaded;
}
