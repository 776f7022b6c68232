// The Greaseweazle host protocol: commands and their acknowledgements, the
// line reset, and the capture of one track's flux, over any byte transport.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "image/device/byte_transport.h"
#include "image/device/flux_stream.h"
#include "image/flux/flux_track.h"

namespace greaseweazle {

enum Command : uint8_t {
    kGetInfo = 0,
    kSeek = 2,
    kHead = 3,
    kSetParams = 4,
    kGetParams = 5,
    kMotor = 6,
    kReadFlux = 7,
    kGetFluxStatus = 9,
    kSelect = 12,
    kDeselect = 13,
    kSetBusType = 14,
    kReset = 16,
};

enum Ack : uint8_t {
    kOkay = 0,
    kBadCommand = 1,
    kNoIndex = 2,
    kNoTrack0 = 3,
    kFluxOverflow = 4,
    kFluxUnderflow = 5,
    kWriteProtected = 6,
    kNoUnit = 7,
    kNoBus = 8,
    kBadUnit = 9,
    kBadPin = 10,
    kBadCylinder = 11,
};

enum BusType : uint8_t { kIbmPc = 1, kShugart = 2 };

// The rate whose setting makes the firmware drop any read and empty its buffers.
inline constexpr uint32_t kResetBaud = 10000;
inline constexpr uint32_t kNormalBaud = 9600;
// The reply to GET_INFO index 0.
inline constexpr std::size_t kInfoBytes = 32;

// What stops a drive, after the line reset: its motor off, then no drive
// selected. Made without allocating, so a signal handler may send them too.
struct StopPackets {
    std::array<uint8_t, 4> motorOff;
    std::array<uint8_t, 2> deselect;
};
constexpr StopPackets stopPackets(uint8_t unit) {
    return {{kMotor, 4, unit, 0}, {kDeselect, 2}};
}

}  // namespace greaseweazle

// Why the device could not do what was asked.
enum class DeviceFault {
    None,
    NoAnswer,    // nothing answered as a Greaseweazle in time
    Bootloader,  // the device is in its firmware update mode
    Protocol,    // an answer no firmware gives
    Refused,  // a command refused (bad unit, no bus, bad cylinder...): Greaseweazle::describe names
              // it
    NoIndex,  // no index pulse: no disk, or the door is open
    NoTrack0,  // the drive never found track 0
    Overflow,  // the buffer overflowed (flux faster than USB took it), on every try
    Lost,      // the device stopped answering or went away
    Stalled,   // a flux stream stopped coming mid-way; the device still answers
};

// The one-line description of a fault, for the summary.
const char* describeFault(DeviceFault fault);
// Whether a fault ends every later read (no disk, no track 0, the device
// lost), rather than the one capture it was met in.
bool endsEveryRead(DeviceFault fault);
// The fault met reading (cylinder, head) as the disk numbers it, as one
// clause: what happened, where, and what it most likely means.
std::string describeFaultAt(DeviceFault fault, unsigned cylinder, unsigned head);

struct DeviceInfo {
    unsigned firmwareMajor = 0;
    unsigned firmwareMinor = 0;
    bool mainFirmware = false;
    uint32_t sampleHz = 0;
    unsigned model = 0;
};

// The drive on the device's cable: A or B on an IBM PC cable, 0 to 3 on a
// Shugart bus.
struct DriveChoice {
    greaseweazle::BusType bus = greaseweazle::kIbmPc;
    unsigned unit = 0;
};

// Reads "A", "B", "0".."3" as a drive; false for anything else.
bool parseDriveChoice(const std::string& text, DriveChoice& drive);

class Greaseweazle {
  public:
    // How often a read that overflowed or stalled is tried before it counts
    // as failed.
    static constexpr unsigned kOverflowTries = 5;

    explicit Greaseweazle(ByteTransport& transport) : transport_(transport) {}

    // Resets the line (dropping stale bytes from an earlier use) and asks
    // who is there. NoAnswer, Bootloader or Protocol with `error` when it is
    // not a Greaseweazle ready to read.
    DeviceFault open(std::string& error);
    const DeviceInfo& info() const { return info_; }

    // Selects the drive and starts its motor. Called again after a pause
    // longer than the firmware's watchdog, which stops the motor itself.
    DeviceFault spinUp(const DriveChoice& drive);

    // Captures `revolutions` whole revolutions of the track under `head` at
    // physical `cylinder` into `flux`, repeating a read that overflowed or
    // stalled. `overflows` counts the repeats.
    DeviceFault capture(unsigned cylinder, unsigned head, unsigned revolutions, FluxTrack& flux,
                        unsigned& overflows);

    // The fault met reading (cylinder, head), as one clause for the summary:
    // a refused command named with its code.
    std::string describe(DeviceFault fault, unsigned cylinder, unsigned head) const;

    // Motor off and drive deselected, on every way out. Quick: a device that
    // has gone away is not waited for.
    void stop();

    // Whether the drive is selected and its motor on, as far as the host knows.
    bool spinning() const { return ready_; }

  private:
    DeviceFault command(std::span<const uint8_t> packet, uint8_t& ack, uint32_t timeoutMs);
    DeviceFault receive(std::span<uint8_t> into, uint32_t timeoutMs);
    DeviceFault simple(std::span<const uint8_t> packet, uint32_t timeoutMs = 3000);
    DeviceFault captureOnce(unsigned cylinder, unsigned head, unsigned revolutions, FluxTrack& flux,
                            unsigned& overflows);
    DeviceFault readStream(FluxTrack& flux);
    DeviceFault keepAwake();
    bool watchdogMayHaveRun();
    bool driveDropped();
    void resetLine();

    ByteTransport& transport_;
    DeviceInfo info_;
    DriveChoice drive_;
    FluxStreamDecoder decoder_;
    bool selected_ = false;  // a stop has something to undo
    bool ready_ = false;     // selected and spinning
    bool lost_ = false;      // it stopped answering
    bool gone_ = false;      // the transport says it went away: nothing reaches it
    bool worked_ = false;    // a capture has succeeded
    uint8_t refusedCommand_ = 0;
    uint8_t refusedAck_ = 0;
    uint64_t lastExchangeMs_ = 0;  // the last answer, from which the firmware's watchdog runs
};
