// The pseudo-terminal's master side: packet mode tells of the host's flushes,
// which the firmware model takes as the line reset.
#include "tools/device/pty_greaseweazle.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>

PtyGreaseweazle::PtyGreaseweazle(const SimulatedFaults& faults) : device_(faults) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return;
    }
    int packet = 1;
    if (ioctl(master_, TIOCPKT, &packet) != 0) {
        return;
    }
    path_ = ptsname(master_);
    // Held open so that the master never sees a hang-up between the host's uses.
    slaveHold_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Cooked, as a new port is, but without echo: a pty reports the host's
    // flush ahead of data queued before it, so an echo of the stale bytes
    // below could reach the device model after the line reset that would
    // have dropped it on a real line.
    termios mode{};
    if (slaveHold_ < 0 || tcgetattr(slaveHold_, &mode) != 0) {
        path_.clear();
        return;
    }
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
    if (tcsetattr(slaveHold_, TCSANOW, &mode) != 0) {
        path_.clear();
        return;
    }
    // Bytes left from an earlier use are on the line before the host opens
    // it, however late the thread below first runs.
    std::array<uint8_t, 4096> stale{};
    while (device_.pending()) {
        const std::size_t count = device_.send(stale);
        if (write(master_, stale.data(), count) != static_cast<ssize_t>(count)) {
            path_.clear();
            return;
        }
    }
    thread_ = std::thread([this] { pump(); });
}

PtyGreaseweazle::~PtyGreaseweazle() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (slaveHold_ >= 0) {
        close(slaveHold_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

void PtyGreaseweazle::with(const std::function<void(SimulatedGreaseweazle&)>& use) {
    std::lock_guard lock(mutex_);
    use(device_);
}

void PtyGreaseweazle::pump() {
    std::array<uint8_t, 4097> in{};
    std::array<uint8_t, 4096> out{};
    // The device's clock is this process's: the watchdog, and in real time
    // every answer, run on it.
    const auto began = std::chrono::steady_clock::now();
    const auto nowUs = [&] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - began)
                                         .count());
    };
    while (!stopping_) {
        pollfd wait{master_, POLLIN, 0};
        {
            std::lock_guard lock(mutex_);
            device_.at(nowUs());
            if (device_.pending() && !device_.unplugged()) {
                wait.events |= POLLOUT;
            }
        }
        poll(&wait, 1, 5);
        std::lock_guard lock(mutex_);
        device_.at(nowUs());
        const ssize_t got = read(master_, in.data(), in.size());
        if (got > 0) {
            if (in[0] == TIOCPKT_DATA) {
                device_.receive(std::span(in).subspan(1, static_cast<std::size_t>(got - 1)));
            } else if ((in[0] & TIOCPKT_FLUSHREAD) != 0) {
                // The host flushed its input as the last step of its reset.
                device_.lineRate(10000);
            }
        }
        if (device_.pending() && !device_.unplugged()) {
            const std::size_t count = device_.send(out);
            std::size_t done = 0;
            while (done < count && !stopping_) {
                const ssize_t wrote = write(master_, out.data() + done, count - done);
                if (wrote > 0) {
                    done += static_cast<std::size_t>(wrote);
                } else {
                    pollfd room{master_, POLLOUT, 0};
                    poll(&room, 1, 5);
                }
            }
        }
    }
}
