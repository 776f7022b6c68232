// The serial port against the simulated device behind a pseudo-terminal
// whose slave side starts cooked, and the refusals of paths that are not one.
#include "platform/host/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "image/device/device_tracks.h"
#include "tools/device/pty_greaseweazle.h"
#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

// A track whose flux bytes include every value cooked mode would change:
// carriage returns, line feeds, and the interrupt and end-of-file keys.
FluxTrack awkwardTrack() {
    Track track;
    for (uint8_t id = 101; id <= 105; ++id) {
        Sector sector;
        sector.sectorId = id;
        sector.sizeCode = 3;
        sector.data.assign(1024, id);
        track.sectors.push_back(sector);
    }
    FluxShape shape;
    shape.jitterNs = 200;  // spreads the intervals over many byte values
    return fluxFromCells({encodeMfmTrack(track)}, shape);
}

TEST(SerialPort, ReadsATrackThroughACookedPseudoTerminalInRawMode) {
    SimulatedFaults stale;
    stale.staleBytes = {'\r', '\n', 3, 4, 0x7F};
    PtyGreaseweazle pty(stale);
    ASSERT_FALSE(pty.path().empty());
    pty.with([](SimulatedGreaseweazle& device) { device.setTrack(0, 0, awkwardTrack()); });
    termios before{};
    {
        const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(tcgetattr(fd, &before), 0);
        ::close(fd);
    }
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "the slave side should start cooked";

    SerialPort port;
    std::string error;
    ASSERT_EQ(port.open(pty.path(), error), PortOpen::Ok) << error;
    Greaseweazle gw(port);
    ASSERT_EQ(gw.open(error), DeviceFault::None) << error;
    DeviceTracks tracks(gw, {});
    const Track* track = tracks.track(0, 0);
    ASSERT_NE(track, nullptr) << tracks.notReady();
    unsigned good = 0;
    for (const Sector& sector : track->sectors) {
        good +=
            !sector.dataError && sector.data.size() == 1024 && sector.data[7] == sector.sectorId;
    }
    EXPECT_EQ(good, 5u);
    gw.stop();
    pty.with([](SimulatedGreaseweazle& device) {
        EXPECT_FALSE(device.motorOn());
        EXPECT_FALSE(device.selected());
    });
}

// A second program on a port in use is refused, naming the port, and the
// first reads on unharmed; once the first lets go, the port opens again.
TEST(SerialPort, APortInUseIsRefusedAndItsUserReadsOn) {
    PtyGreaseweazle pty;
    ASSERT_FALSE(pty.path().empty());
    pty.with([](SimulatedGreaseweazle& device) { device.setTrack(0, 0, awkwardTrack()); });
    SerialPort first;
    std::string error;
    ASSERT_EQ(first.open(pty.path(), error), PortOpen::Ok) << error;
    Greaseweazle gw(first);
    ASSERT_EQ(gw.open(error), DeviceFault::None) << error;
    SerialPort second;
    EXPECT_EQ(second.open(pty.path(), error), PortOpen::InUse);
    EXPECT_EQ(error, pty.path() + ": the port is in use by another program (another ksconv?)");
    EXPECT_LT(second.fd(), 0);
    DeviceTracks tracks(gw, {});
    const Track* track = tracks.track(0, 0);
    ASSERT_NE(track, nullptr) << tracks.notReady();
    EXPECT_EQ(track->sectors.size(), 5u);
    gw.stop();
    first.close();
    EXPECT_EQ(second.open(pty.path(), error), PortOpen::Ok) << error;
}

// A device in real time: the motor's spin-up, steps, revolutions of 200 ms
// and an empty track sending only spaces. Every wait of the host follows the
// stream, so each track reads on the first capture; the device took at
// least the drive's own time.
TEST(SerialPort, ADeviceInRealTimeReadsOnTheFirstCaptures) {
    SimulatedFaults realTime;
    realTime.realTime = true;
    PtyGreaseweazle pty(realTime);
    ASSERT_FALSE(pty.path().empty());
    pty.with([](SimulatedGreaseweazle& device) {
        device.setTrack(0, 0, awkwardTrack());
        device.setTrack(1, 0, awkwardTrack());
    });
    SerialPort port;
    std::string error;
    ASSERT_EQ(port.open(pty.path(), error), PortOpen::Ok) << error;
    Greaseweazle gw(port);
    ASSERT_EQ(gw.open(error), DeviceFault::None) << error;
    DeviceTracks tracks(gw, {});
    const uint64_t start = port.nowMs();
    for (const auto& [cylinder, head, sectors] :
         std::vector<std::tuple<uint8_t, uint8_t, std::size_t>>{{0, 0, 5}, {0, 1, 0}, {1, 0, 5}}) {
        const Track* track = tracks.track(cylinder, head);
        ASSERT_NE(track, nullptr) << tracks.notReady();
        EXPECT_EQ(track->sectors.size(), sectors) << unsigned{cylinder} << "/" << unsigned{head};
    }
    // The spin-up, and two whole turns of each of three tracks.
    EXPECT_GE(port.nowMs() - start, 750u + 3 * 2 * 200);
    gw.stop();
    pty.with([](SimulatedGreaseweazle& device) {
        EXPECT_EQ(device.reads(), 3u);
        EXPECT_FALSE(device.motorOn());
    });
}

TEST(SerialPort, AnUnpluggedDeviceFailsEachReadWithinItsDeadline) {
    SimulatedFaults unplugging;
    unplugging.unplugAfterReads = 1;
    PtyGreaseweazle pty(unplugging);
    ASSERT_FALSE(pty.path().empty());
    SerialPort port;
    std::string error;
    ASSERT_EQ(port.open(pty.path(), error), PortOpen::Ok) << error;
    Greaseweazle gw(port);
    ASSERT_EQ(gw.open(error), DeviceFault::None) << error;
    DeviceTracks tracks(gw, {});
    EXPECT_NE(tracks.track(0, 0), nullptr);
    const uint64_t start = port.nowMs();
    EXPECT_EQ(tracks.track(1, 0), nullptr);
    EXPECT_EQ(tracks.track(2, 0), nullptr);
    // Lost at cylinder 1, and named so by every read after.
    EXPECT_EQ(tracks.notReady(), describeFaultAt(DeviceFault::Lost, 1, 0));
    // One wait for the lost answer; the read after it does not wait again.
    EXPECT_LT(port.nowMs() - start, 8000u);
}

// A line hung up under the port (as a USB serial device is when unplugged)
// polls as input and hang-up together and reads nothing: it is lost at once,
// not polled until the read's deadline.
TEST(SerialPort, AHungUpLineIsLostAtOnce) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    SerialPort port;
    std::string error;
    ASSERT_EQ(port.open(slave, error), PortOpen::Ok) << error;
    // A child makes the line its controlling terminal and hangs it up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);  // the hang-up signals its own session too
        setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        _exit(fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 && vhangup() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(master);
        GTEST_SKIP() << "this system may not hang up a terminal (no CAP_SYS_TTY_CONFIG)";
    }
    std::array<uint8_t, 16> into{};
    std::size_t got = 0;
    const uint64_t start = port.nowMs();
    EXPECT_EQ(port.read(into, got, 3000), TransportStatus::Lost);
    EXPECT_LT(port.nowMs() - start, 500u);
    ::close(master);
}

TEST(SerialPort, PathsThatAreNotASerialDeviceAreRefusedByKind) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / "ksconv-not-a-port.bin";
    std::ofstream(file) << "x";
    const std::vector<std::pair<std::string, PortOpen>> cases = {
        {"/nonexistent/ttyACM9", PortOpen::NotFound},
        {file.string(), PortOpen::NotSerial},
        {"/dev/null", PortOpen::NotSerial},
        {"/tmp", PortOpen::Failed},
    };
    for (const auto& [path, expected] : cases) {
        SerialPort port;
        std::string error;
        EXPECT_EQ(port.open(path, error), expected) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    std::filesystem::remove(file);
}

}  // namespace
