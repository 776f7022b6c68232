// The serial port: termios raw mode, poll with deadlines, hang-ups taken as
// the device gone.
#include "platform/host/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/host/line_speed.h"

namespace {

constexpr const char* kVendorId = "1209";
constexpr const char* kProductId = "4d69";

std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string findGreaseweazle() {
    std::error_code error;
    if (std::filesystem::exists("/dev/greaseweazle", error)) {
        return "/dev/greaseweazle";
    }
    std::filesystem::directory_iterator ttys("/sys/class/tty", error);
    if (error) {
        return {};
    }
    std::string found;
    for (const auto& tty : ttys) {
        // The tty's device is the USB interface; its parent holds the IDs.
        const std::filesystem::path usb = tty.path() / "device" / "..";
        if (firstLine(usb / "idVendor") == kVendorId &&
            firstLine(usb / "idProduct") == kProductId) {
            const std::string name = "/dev/" + tty.path().filename().string();
            if (found.empty() || name < found) {
                found = name;
            }
        }
    }
    return found;
}

SerialPort::~SerialPort() {
    close();
}

void SerialPort::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

PortOpen SerialPort::open(const std::string& path, std::string& error) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        if (cause == EACCES || cause == EPERM) {
            error = path +
                    ": permission denied: join the dialout group (sudo usermod -aG dialout "
                    "$USER, then log in again) or add a udev rule giving you the device";
            return PortOpen::Permission;
        }
        if (cause == EBUSY) {
            // Opened for exclusive use by another program.
            error = path + ": the port is in use by another program";
            return PortOpen::InUse;
        }
        error = path + ": " + std::strerror(cause);
        return cause == ENOENT || cause == ENODEV || cause == ENXIO ? PortOpen::NotFound
                                                                    : PortOpen::Failed;
    }
    struct stat status {};
    termios settings{};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        error = path + ": not a serial device";
        return PortOpen::NotSerial;
    }
    // One program at a time: two speaking to one device would corrupt each
    // other's traffic. The lock is the one serial tools take on a port, and
    // goes with the descriptor, however the program ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        error = path + (busy ? ": the port is in use by another program (another ksconv?)"
                             : ": the port could not be locked for this run");
        return busy ? PortOpen::InUse : PortOpen::Failed;
    }
    // Raw: no echo, no line editing, no CR/LF translation, eight bits.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        error = path + ": the serial line's settings could not be made raw";
        return PortOpen::Failed;
    }
    fd_ = fd;
    return PortOpen::Ok;
}

uint64_t SerialPort::nowMs() {
    // The boot-time clock goes on while the machine is suspended, as the
    // device's own clock does: a suspend counts as the pause it is.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 +
           static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

TransportStatus SerialPort::write(std::span<const uint8_t> bytes, uint32_t timeoutMs) {
    const uint64_t deadline = nowMs() + timeoutMs;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
            return TransportStatus::Lost;
        }
        const uint64_t now = nowMs();
        if (now >= deadline) {
            return TransportStatus::TimedOut;
        }
        pollfd wait{fd_, POLLOUT, 0};
        if (poll(&wait, 1, static_cast<int>(deadline - now)) > 0 &&
            (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return TransportStatus::Lost;
        }
    }
    return TransportStatus::Ok;
}

TransportStatus SerialPort::read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) {
    got = 0;
    const uint64_t deadline = nowMs() + timeoutMs;
    bool hungUp = false;
    for (;;) {
        const ssize_t count = ::read(fd_, into.data(), into.size());
        if (count > 0) {
            got = static_cast<std::size_t>(count);
            return TransportStatus::Ok;
        }
        // A hung-up line reports input and hang-up together, and then reads
        // nothing: gone, at once.
        if ((count < 0 && errno != EAGAIN && errno != EINTR) || (count == 0 && hungUp)) {
            return TransportStatus::Lost;
        }
        const uint64_t now = nowMs();
        if (now >= deadline) {
            return TransportStatus::TimedOut;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(deadline - now));
        if (ready > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            if ((wait.revents & POLLIN) == 0) {
                return TransportStatus::Lost;
            }
            hungUp = true;  // what is still buffered is read first
        }
    }
}

TransportStatus SerialPort::setBaud(uint32_t baud) {
    return setLineSpeed(fd_, baud) ? TransportStatus::Ok : TransportStatus::Lost;
}

void SerialPort::discardInput() {
    tcflush(fd_, TCIFLUSH);
}
