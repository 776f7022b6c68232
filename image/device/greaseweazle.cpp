// The Greaseweazle protocol: one command at a time, every answer checked,
// every wait bounded.
#include "image/device/greaseweazle.h"

#include <array>
#include <iterator>
#include <vector>

#include "image/io/byte_reader.h"

using namespace greaseweazle;

namespace {

// A command's answer: the firmware replies at once, except that a first seek
// steps the head out to track 0 and MOTOR waits for the spin-up.
constexpr uint32_t kAnswerMs = 5000;
// The firmware sends a space at least every few milliseconds while a read
// runs, and gives up on the index after about two seconds: a second of
// silence mid-stream is a stall.
constexpr uint32_t kStreamQuietMs = 1000;
// No read of the turns a capture asks for lasts this long, even on a slow line.
constexpr uint64_t kLongestStreamMs = 60'000;
// The firmware's watchdog stops the drive 10 seconds after its last answer
// unless a command came meanwhile: after half that without an exchange the
// drive is selected and started again before it is used.
constexpr uint64_t kWatchdogMs = 5000;
// The drive-information question is answered at once, or never by boards
// that lack it.
constexpr uint32_t kDriveInfoMs = 500;
// The oldest firmware whose READ_FLUX takes a tick limit and a count of
// index pulses (8 bytes), the form spoken here.
constexpr unsigned kOldestMajor = 0;
constexpr unsigned kOldestMinor = 23;
// GET_INFO's index for the drive selected now.
constexpr uint8_t kInfoCurrentDrive = 7;
constexpr uint32_t kDriveMotorOn = 2;

}  // namespace

namespace {

// What a fault is, and what it most likely means for the person at the drive.
struct FaultWords {
    const char* what;
    const char* meaning;  // empty when the fault says it all
};

FaultWords wordsOf(DeviceFault fault) {
    switch (fault) {
        case DeviceFault::None:
            return {"no fault", ""};
        case DeviceFault::NoAnswer:
            return {"nothing answered as a Greaseweazle", ""};
        case DeviceFault::Bootloader:
            return {"the Greaseweazle is in its firmware update mode", ""};
        case DeviceFault::Protocol:
            return {"the Greaseweazle gave an answer it never gives", ""};
        case DeviceFault::Refused:
            return {"the Greaseweazle refused a command", ""};
        case DeviceFault::NoIndex:
            return {"no index pulse", "no disk in the drive, or its door is open"};
        case DeviceFault::NoTrack0:
            return {"the drive did not find track 0", "is it connected and powered?"};
        case DeviceFault::Overflow:
            return {"the Greaseweazle's buffer overflowed on every try",
                    "the flux came faster than USB carried it: a busy USB hub?"};
        case DeviceFault::Lost:
            return {"the Greaseweazle was lost", "unplugged, or it stopped answering"};
        case DeviceFault::Stalled:
            return {"the Greaseweazle's flux stream stalled on every try",
                    "a slow or busy USB line?"};
    }
    return {"unknown fault", ""};
}

}  // namespace

const char* describeFault(DeviceFault fault) {
    return wordsOf(fault).what;
}

bool endsEveryRead(DeviceFault fault) {
    switch (fault) {
        case DeviceFault::None:
        case DeviceFault::Protocol:
        case DeviceFault::Refused:
        case DeviceFault::Overflow:
        case DeviceFault::Stalled:
            return false;
        default:
            return true;
    }
}

namespace {

const char* commandName(uint8_t code) {
    switch (code) {
        case kGetInfo:
            return "GET_INFO";
        case kSeek:
            return "SEEK";
        case kHead:
            return "HEAD";
        case kSetParams:
            return "SET_PARAMS";
        case kGetParams:
            return "GET_PARAMS";
        case kMotor:
            return "MOTOR";
        case kReadFlux:
            return "READ_FLUX";
        case kGetFluxStatus:
            return "GET_FLUX_STATUS";
        case kSelect:
            return "SELECT";
        case kDeselect:
            return "DESELECT";
        case kSetBusType:
            return "SET_BUS_TYPE";
        case kReset:
            return "RESET";
        default:
            return "a command";
    }
}

const char* ackName(uint8_t ack) {
    static constexpr const char* kNames[] = {
        "Okay",   "BadCommand", "NoIndex", "NoTrk0",  "FluxOverflow", "FluxUnderflow",
        "WrProt", "NoUnit",     "NoBus",   "BadUnit", "BadPin",       "BadCylinder"};
    return ack < std::size(kNames) ? kNames[ack] : "an unknown code";
}

}  // namespace

std::string Greaseweazle::describe(DeviceFault fault, unsigned cylinder, unsigned head) const {
    if (fault != DeviceFault::Refused) {
        return describeFaultAt(fault, cylinder, head);
    }
    std::string text = std::string("the Greaseweazle refused ") + commandName(refusedCommand_) +
                       " with " + ackName(refusedAck_) + " (code " + std::to_string(refusedAck_) +
                       ") reading cylinder " + std::to_string(cylinder) + " head " +
                       std::to_string(head);
    // Only a drive that never read is likely the wrong one.
    if (!worked_) {
        text += ": is the drive choice right?";
    }
    return text;
}

std::string describeFaultAt(DeviceFault fault, unsigned cylinder, unsigned head) {
    const FaultWords words = wordsOf(fault);
    std::string text = std::string(words.what) + " reading cylinder " + std::to_string(cylinder) +
                       " head " + std::to_string(head);
    if (*words.meaning != '\0') {
        text += std::string(": ") + words.meaning;
    }
    return text;
}

bool parseDriveChoice(const std::string& text, DriveChoice& drive) {
    if (text == "A" || text == "a" || text == "B" || text == "b") {
        drive = {kIbmPc, text == "A" || text == "a" ? 0u : 1u};
        return true;
    }
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') {
        drive = {kShugart, static_cast<unsigned>(text[0] - '0')};
        return true;
    }
    return false;
}

DeviceFault Greaseweazle::receive(std::span<uint8_t> into, uint32_t timeoutMs) {
    const uint64_t deadline = transport_.nowMs() + timeoutMs;
    std::size_t have = 0;
    while (have < into.size()) {
        const uint64_t now = transport_.nowMs();
        if (now >= deadline) {
            return DeviceFault::Lost;
        }
        std::size_t got = 0;
        const TransportStatus status =
            transport_.read(into.subspan(have), got, static_cast<uint32_t>(deadline - now));
        if (status == TransportStatus::Lost) {
            gone_ = true;
            return DeviceFault::Lost;
        }
        have += got;
    }
    return DeviceFault::None;
}

DeviceFault Greaseweazle::command(std::span<const uint8_t> packet, uint8_t& ack,
                                  uint32_t timeoutMs) {
    if (lost_) {
        return DeviceFault::Lost;
    }
    if (const TransportStatus wrote = transport_.write(packet, timeoutMs);
        wrote != TransportStatus::Ok) {
        lost_ = true;
        gone_ = gone_ || wrote == TransportStatus::Lost;
        return DeviceFault::Lost;
    }
    std::array<uint8_t, 2> reply{};
    if (receive(reply, timeoutMs) != DeviceFault::None) {
        lost_ = true;
        return DeviceFault::Lost;
    }
    lastExchangeMs_ = transport_.nowMs();
    if (reply[0] != packet[0]) {
        return DeviceFault::Protocol;
    }
    ack = reply[1];
    return DeviceFault::None;
}

DeviceFault Greaseweazle::simple(std::span<const uint8_t> packet, uint32_t timeoutMs) {
    uint8_t ack = 0;
    if (const DeviceFault fault = command(packet, ack, timeoutMs); fault != DeviceFault::None) {
        return fault;
    }
    switch (ack) {
        case kOkay:
            return DeviceFault::None;
        case kNoIndex:
            return DeviceFault::NoIndex;
        case kNoTrack0:
            return DeviceFault::NoTrack0;
        case kBadCommand:
        case kNoUnit:
        case kNoBus:
        case kBadUnit:
        case kBadCylinder:
            refusedCommand_ = packet[0];
            refusedAck_ = ack;
            return DeviceFault::Refused;
        default:
            return DeviceFault::Protocol;
    }
}

void Greaseweazle::resetLine() {
    // The change to the reset rate stops the firmware and empties its
    // buffers; what was already on its way is read and dropped until the
    // line has been quiet for a moment.
    transport_.setBaud(kResetBaud);
    transport_.setBaud(kNormalBaud);
    transport_.discardInput();
    const uint64_t deadline = transport_.nowMs() + 1000;
    std::array<uint8_t, 256> stale{};
    std::size_t got = 0;
    while (transport_.nowMs() < deadline &&
           transport_.read(stale, got, 50) == TransportStatus::Ok) {
    }
}

DeviceFault Greaseweazle::open(std::string& error) {
    // Bytes of an earlier use may still be on their way.
    if (transport_.setBaud(kResetBaud) != TransportStatus::Ok) {
        error = "the port would not take the Greaseweazle's line reset";
        return DeviceFault::NoAnswer;
    }
    resetLine();
    const std::array<uint8_t, 3> getInfo = {kGetInfo, 3, 0};
    uint8_t ack = 0;
    DeviceFault fault = command(getInfo, ack, 3000);
    std::array<uint8_t, kInfoBytes> reply{};
    if (fault == DeviceFault::None && ack == kOkay) {
        fault = receive(reply, 3000);
    }
    if (fault != DeviceFault::None || ack != kOkay) {
        error = fault == DeviceFault::Lost ? "nothing answered as a Greaseweazle"
                                           : "the device answered, but not as a Greaseweazle";
        lost_ = false;
        return fault == DeviceFault::Lost ? DeviceFault::NoAnswer : DeviceFault::Protocol;
    }
    info_.firmwareMajor = reply[0];
    info_.firmwareMinor = reply[1];
    info_.mainFirmware = reply[2] != 0;
    info_.sampleHz = ByteReader::u32leAt(reply, 4);
    info_.model = reply[8];
    if (info_.mainFirmware &&
        (info_.firmwareMajor < kOldestMajor ||
         (info_.firmwareMajor == kOldestMajor && info_.firmwareMinor < kOldestMinor))) {
        error = "the Greaseweazle's firmware " + std::to_string(info_.firmwareMajor) + "." +
                std::to_string(info_.firmwareMinor) + " is too old: ksconv needs firmware " +
                std::to_string(kOldestMajor) + "." + std::to_string(kOldestMinor) +
                " or later (update it with the Greaseweazle tools)";
        return DeviceFault::Protocol;
    }
    if (!info_.mainFirmware) {
        error =
            "the Greaseweazle is in its firmware update mode: unplug it and plug it in "
            "again without the update jumper";
        return DeviceFault::Bootloader;
    }
    // A sample clock between 1 and 1000 MHz: anything else is not a flux reader.
    if (info_.sampleHz < 1'000'000 || info_.sampleHz > 1'000'000'000) {
        error = "the Greaseweazle named a sample clock no board has";
        return DeviceFault::Protocol;
    }
    return DeviceFault::None;
}

DeviceFault Greaseweazle::spinUp(const DriveChoice& drive) {
    drive_ = drive;
    ready_ = false;
    const std::array<uint8_t, 3> bus = {kSetBusType, 3, drive.bus};
    const std::array<uint8_t, 3> select = {kSelect, 3, static_cast<uint8_t>(drive.unit)};
    const std::array<uint8_t, 4> motor = {kMotor, 4, static_cast<uint8_t>(drive.unit), 1};
    if (const DeviceFault fault = simple(bus); fault != DeviceFault::None) {
        return fault;
    }
    // From here on a stop has something to undo, even if what follows fails.
    selected_ = true;
    if (const DeviceFault fault = simple(select); fault != DeviceFault::None) {
        return fault;
    }
    if (const DeviceFault fault = simple(motor); fault != DeviceFault::None) {
        return fault;
    }
    ready_ = true;
    return DeviceFault::None;
}

bool Greaseweazle::watchdogMayHaveRun() {
    return ready_ && transport_.nowMs() - lastExchangeMs_ > kWatchdogMs;
}

DeviceFault Greaseweazle::keepAwake() {
    if (watchdogMayHaveRun()) {
        return spinUp(drive_);
    }
    return DeviceFault::None;
}

bool Greaseweazle::driveDropped() {
    // The firmware's own answer: no drive selected, or its motor stopped.
    // A board that does not know the question refuses it or says nothing;
    // then nobody knows, and the line is put back in step.
    if (lost_ || !selected_) {
        return false;
    }
    const std::array<uint8_t, 3> ask = {kGetInfo, 3, kInfoCurrentDrive};
    if (transport_.write(ask, kAnswerMs) != TransportStatus::Ok) {
        return false;
    }
    std::array<uint8_t, 2> reply{};
    if (receive(reply, kDriveInfoMs) != DeviceFault::None || reply[0] != kGetInfo) {
        resetLine();
        return false;
    }
    lastExchangeMs_ = transport_.nowMs();
    if (reply[1] == kNoUnit) {
        return true;
    }
    std::array<uint8_t, kInfoBytes> drive{};
    if (reply[1] != kOkay || receive(drive, kDriveInfoMs) != DeviceFault::None) {
        if (reply[1] == kOkay) {
            resetLine();
        }
        return false;
    }
    return (ByteReader::u32leAt(drive, 0) & kDriveMotorOn) == 0;
}

DeviceFault Greaseweazle::readStream(FluxTrack& flux) {
    // The firmware sends all the time a read runs (flux, or spaces while it
    // waits for the index), so the wait follows the stream: a quiet spell
    // of kStreamQuietMs is a stall, however slowly bytes came before it. A
    // stream that never ends is cut off at kLongestStreamMs.
    const uint64_t start = transport_.nowMs();
    uint64_t heard = start;
    decoder_.start(flux, 1e9 / info_.sampleHz);
    std::array<uint8_t, 4096> chunk{};
    for (;;) {
        const uint64_t now = transport_.nowMs();
        const uint64_t quietUntil = heard + kStreamQuietMs;
        if (now >= quietUntil || now - start >= kLongestStreamMs) {
            // The device may still answer: the reset ends the stream, and
            // the read is tried again.
            resetLine();
            return DeviceFault::Stalled;
        }
        std::size_t got = 0;
        const TransportStatus status =
            transport_.read(chunk, got, static_cast<uint32_t>(quietUntil - now));
        if (status == TransportStatus::Lost) {
            lost_ = true;
            gone_ = true;
            return DeviceFault::Lost;
        }
        if (got == 0) {
            continue;
        }
        heard = transport_.nowMs();
        std::size_t used = 0;
        const StreamProgress progress = decoder_.feed(std::span(chunk).first(got), used);
        if (progress == StreamProgress::Malformed && decoder_.cut() && used == got) {
            // Ended inside an item, as after an overflow: the status says.
            lastExchangeMs_ = transport_.nowMs();
            return DeviceFault::None;
        }
        if (progress == StreamProgress::Malformed ||
            (progress == StreamProgress::Complete && used != got)) {
            // The line is out of step: the next command starts after a reset.
            resetLine();
            return DeviceFault::Protocol;
        }
        if (progress == StreamProgress::Complete) {
            lastExchangeMs_ = transport_.nowMs();
            return DeviceFault::None;
        }
    }
}

DeviceFault Greaseweazle::capture(unsigned cylinder, unsigned head, unsigned revolutions,
                                  FluxTrack& flux, unsigned& overflows) {
    DeviceFault fault = captureOnce(cylinder, head, revolutions, flux, overflows);
    // A drive the watchdog stopped during a pause the host's clock did not
    // see (a suspend) refuses the seek with NoUnit, or reads without an
    // index: when the firmware says it has no drive running, the drive is
    // started again and the capture tried once more.
    const bool noUnit = fault == DeviceFault::Refused && refusedAck_ == kNoUnit;
    if ((noUnit || fault == DeviceFault::NoIndex) && driveDropped() &&
        spinUp(drive_) == DeviceFault::None) {
        const unsigned before = overflows;
        fault = captureOnce(cylinder, head, revolutions, flux, overflows);
        overflows += before;
    }
    if (fault == DeviceFault::None) {
        worked_ = true;
    } else if (fault == DeviceFault::Refused) {
        // The drive may have been deselected (a watchdog, a glitch): the
        // next capture selects it and starts its motor again first.
        ready_ = false;
    }
    return fault;
}

DeviceFault Greaseweazle::captureOnce(unsigned cylinder, unsigned head, unsigned revolutions,
                                      FluxTrack& flux, unsigned& overflows) {
    overflows = 0;
    if (revolutions == 0 || revolutions > flux_limits::kMaxRevolutions) {
        return DeviceFault::Refused;
    }
    const std::array<uint8_t, 3> seek = {kSeek, 3, static_cast<uint8_t>(cylinder)};
    const std::array<uint8_t, 3> side = {kHead, 3, static_cast<uint8_t>(head)};
    // One pulse more than the turns wanted: the flux before the first is a
    // part turn. No tick limit; the firmware's own short linger after the
    // last pulse (this 8-byte form is the one every firmware from 0.23 takes).
    const uint16_t pulses = static_cast<uint16_t>(revolutions + 1);
    const std::array<uint8_t, 8> read = {
        kReadFlux, 8, 0, 0, 0, 0, static_cast<uint8_t>(pulses), static_cast<uint8_t>(pulses >> 8)};
    const std::array<uint8_t, 2> status = {kGetFluxStatus, 2};
    DeviceFault last = DeviceFault::Overflow;
    for (unsigned attempt = 0; attempt < kOverflowTries; ++attempt) {
        // The drive is placed anew before each read, and started again first
        // after a pause the watchdog may have ended it in.
        for (unsigned placing = 0; placing < 2 && (placing == 0 || watchdogMayHaveRun());
             ++placing) {
            if (const DeviceFault fault = keepAwake(); fault != DeviceFault::None) {
                return fault;
            }
            if (const DeviceFault fault = simple(seek, kAnswerMs); fault != DeviceFault::None) {
                return fault;
            }
            if (const DeviceFault fault = simple(side); fault != DeviceFault::None) {
                return fault;
            }
        }
        if (const DeviceFault fault = simple(read); fault != DeviceFault::None) {
            return fault;
        }
        flux.cylinder = cylinder;
        flux.head = head;
        if (const DeviceFault fault = readStream(flux); fault == DeviceFault::Stalled) {
            // Reset already: read again, as after an overflow.
            ++overflows;
            last = fault;
            continue;
        } else if (fault != DeviceFault::None) {
            return fault;
        }
        uint8_t ack = 0;
        if (const DeviceFault fault = command(status, ack, kAnswerMs); fault != DeviceFault::None) {
            return fault;
        }
        if (ack == kFluxOverflow) {
            ++overflows;
            last = DeviceFault::Overflow;
            continue;
        }
        if (ack == kNoIndex) {
            return DeviceFault::NoIndex;
        }
        if (ack != kOkay || decoder_.cut()) {
            // A stream cut short is an overflow, and only that.
            return DeviceFault::Protocol;
        }
        trimToRevolutions(flux);
        if (flux.indexes.size() != revolutions + 1) {
            return DeviceFault::Protocol;
        }
        return DeviceFault::None;
    }
    return last;
}

void Greaseweazle::stop() {
    ready_ = false;
    if (!selected_ || gone_) {
        selected_ = false;
        return;
    }
    const StopPackets packets = stopPackets(static_cast<uint8_t>(drive_.unit));
    // A stop may come in the middle of a read: the reset ends it first.
    resetLine();
    // A device that stopped answering may still hear: it is told, not
    // waited for, each packet however the one before it went.
    for (const std::span<const uint8_t> packet :
         {std::span<const uint8_t>(packets.motorOff), std::span<const uint8_t>(packets.deselect)}) {
        if (lost_) {
            transport_.write(packet, 1000);
        } else {
            simple(packet, 1000);
        }
    }
    selected_ = false;
}
