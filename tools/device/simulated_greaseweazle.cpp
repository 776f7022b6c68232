// The simulated Greaseweazle: a packet parser, the firmware's answers, and a
// turning disk played into the flux stream encoding.
#include "tools/device/simulated_greaseweazle.h"

#include <algorithm>
#include <cstdlib>

#include "image/device/flux_stream.h"
#include "image/device/greaseweazle.h"
#include "image/flux/scp_writer.h"

using namespace greaseweazle;

namespace {

// The firmware's delay parameters as it starts: select (us), step (us),
// settle (ms), motor (ms), watchdog (ms), pre- and post-write (us), index mask (us).
constexpr std::array<uint16_t, 8> kFactoryDelays = {10, 10000, 15, 750, 10000, 100, 1000, 200};
enum DelayField : std::size_t { kSelectUs, kStepUs, kSettleMs, kMotorMs, kWatchdogMs };

// GET_INFO's indexes.
constexpr uint8_t kInfoFirmware = 0;
constexpr uint8_t kInfoBandwidth = 1;
constexpr uint8_t kInfoCurrentDrive = 7;
constexpr uint8_t kInfoLastDrive = 10;

// An opcode and its 28-bit number, as the stream carries them.
template <typename Bytes>
void appendNumber(Bytes& out, uint8_t op, uint32_t value) {
    out.push_back(flux_stream::kOpcode);
    out.push_back(op);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(((value >> (7 * i)) & 0x7F) << 1 | 1));
    }
}

// One flux interval, in the shortest form the stream has for it.
template <typename Bytes>
void appendInterval(Bytes& out, uint32_t ticks) {
    if (ticks > flux_stream::kLongestTwoByte) {
        appendNumber(out, flux_stream::kOpSpace, ticks - flux_stream::kLastShort);
        ticks = flux_stream::kLastShort;
    }
    if (ticks <= flux_stream::kLastShort) {
        out.push_back(static_cast<uint8_t>(ticks));
    } else {
        const uint32_t above = ticks - flux_stream::kFirstLong;
        out.push_back(static_cast<uint8_t>(flux_stream::kFirstLong + above / 255));
        out.push_back(static_cast<uint8_t>(1 + above % 255));
    }
}

}  // namespace

SimulatedGreaseweazle::SimulatedGreaseweazle(const SimulatedFaults& faults, uint32_t seed)
    : faults_(faults), random_(seed) {
    output_.assign(faults.staleBytes.begin(), faults.staleBytes.end());
    for (std::size_t i = 0; i < kFactoryDelays.size(); ++i) {
        delays_[2 * i] = static_cast<uint8_t>(kFactoryDelays[i]);
        delays_[2 * i + 1] = static_cast<uint8_t>(kFactoryDelays[i] >> 8);
    }
}

uint16_t SimulatedGreaseweazle::delay(std::size_t field) const {
    return static_cast<uint16_t>(delays_[2 * field] | delays_[2 * field + 1] << 8);
}

void SimulatedGreaseweazle::setTrack(unsigned cylinder, unsigned head, const FluxTrack& revolution,
                                     unsigned fromCapture) {
    auto& versions = disk_[{cylinder, head}];
    versions.emplace_back(fromCapture, resampleFlux(revolution, 1e9 / faults_.sampleHz));
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

void SimulatedGreaseweazle::quiesce() {
    motorOn_ = false;
    selected_ = false;
    watchdogArmed_ = false;
}

void SimulatedGreaseweazle::at(uint64_t nowUs) {
    now_ = std::max(now_, nowUs);
    // The firmware's main loop: a watchdog run out stops the drive and drops
    // a half-received command, before the next command is looked at.
    if (watchdogArmed_ && now_ >= watchdogFrom_ + uint64_t{delay(kWatchdogMs)} * 1000) {
        quiesce();
        input_.clear();
        ++watchdogStops_;
    }
}

void SimulatedGreaseweazle::lineRate(uint32_t baud) {
    if (baud == kResetBaud) {
        // The read stops; what it had not sent is gone, and so is a
        // half-received command.
        taken_ += output_.size();
        output_.clear();
        due_.clear();
        input_.clear();
        busyUntil_ = now_;
    }
}

void SimulatedGreaseweazle::hostDiscarded() {
    // Only what had reached the host.
    const std::size_t gone = std::min(output_.size(), dueCount());
    taken_ += gone;
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(gone));
}

void SimulatedGreaseweazle::receive(std::span<const uint8_t> bytes) {
    if (unplugged_ || faults_.mute) {
        return;
    }
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    while (input_.size() >= 2 && input_.size() >= input_[1]) {
        const std::size_t length = std::max<std::size_t>(input_[1], 2);
        const std::vector<uint8_t> packet(input_.begin(), input_.begin() + length);
        input_.erase(input_.begin(), input_.begin() + length);
        command(packet);
    }
}

std::size_t SimulatedGreaseweazle::dueCount() const {
    if (!faults_.realTime) {
        return output_.size();
    }
    uint64_t limit = taken_;
    for (const auto& [end, when] : due_) {
        if (end <= taken_) {
            continue;
        }
        if (when > now_) {
            return static_cast<std::size_t>(std::min<uint64_t>(limit - taken_, output_.size()));
        }
        limit = end;
    }
    return output_.size();
}

bool SimulatedGreaseweazle::pending() const {
    return dueCount() > 0;
}

uint64_t SimulatedGreaseweazle::nextDueUs() const {
    if (output_.empty()) {
        return 0;
    }
    if (dueCount() > 0) {
        return now_;
    }
    for (const auto& [end, when] : due_) {
        if (end > taken_ && when > now_) {
            return when;
        }
    }
    return now_;
}

std::size_t SimulatedGreaseweazle::send(std::span<uint8_t> into) {
    if (unplugged_) {
        return 0;
    }
    std::uniform_int_distribution<std::size_t> size(1, 3000);
    const std::size_t count = std::min({into.size(), dueCount(), size(random_)});
    std::copy_n(output_.begin(), count, into.begin());
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
    taken_ += count;
    while (!due_.empty() && due_.front().first <= taken_) {
        due_.pop_front();
    }
    return count;
}

void SimulatedGreaseweazle::dueAt(uint64_t atUs) {
    if (faults_.realTime) {
        due_.emplace_back(taken_ + output_.size(), atUs);
    }
}

void SimulatedGreaseweazle::busyFor(uint64_t us) {
    if (faults_.realTime) {
        busyUntil_ = std::max(now_, busyUntil_) + us;
    }
}

void SimulatedGreaseweazle::reply(uint8_t command, uint8_t ack) {
    output_.push_back(command);
    output_.push_back(ack);
    // The watchdog runs from each answer.
    watchdogFrom_ = std::max(now_, busyUntil_);
    watchdogArmed_ = true;
    dueAt(watchdogFrom_);
}

void SimulatedGreaseweazle::put28(uint8_t op, uint32_t value) {
    appendNumber(output_, op, value);
}

void SimulatedGreaseweazle::getInfo(uint8_t index) {
    const bool driveInfo =
        faults_.firmwareMajor >= 1 && (faults_.firmwareMajor > 1 || faults_.firmwareMinor >= 1);
    std::vector<uint8_t> info(kInfoBytes, 0);
    if (index == kInfoFirmware) {
        info[0] = static_cast<uint8_t>(faults_.firmwareMajor);
        info[1] = static_cast<uint8_t>(faults_.firmwareMinor);
        info[2] = faults_.bootloader ? 0 : 1;
        info[3] = 22;
        for (int i = 0; i < 4; ++i) {
            info[4 + i] = static_cast<uint8_t>(faults_.sampleHz >> (8 * i));
        }
        info[8] = static_cast<uint8_t>(faults_.model);
    } else if (index == kInfoBandwidth) {
        // The least and most bytes a buffer's worth took: nothing measured yet.
        info[0] = info[8] = 0x00;
        info[1] = info[9] = 0x40;
    } else if (driveInfo && index >= kInfoCurrentDrive && index <= kInfoLastDrive) {
        // The firmware answers every drive index with the drive selected now.
        if (!busSet_) {
            return reply(kGetInfo, kNoBus);
        }
        if (!selected_) {
            return reply(kGetInfo, kNoUnit);
        }
        info[0] = static_cast<uint8_t>((calibrated_ ? 1 : 0) | (motorOn_ ? 2 : 0));
        const int32_t cylinder = calibrated_ ? cylinder_ : 0;
        for (int i = 0; i < 4; ++i) {
            info[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(cylinder) >> (8 * i));
        }
    } else {
        return reply(kGetInfo, kBadCommand);
    }
    reply(kGetInfo, kOkay);
    output_.insert(output_.end(), info.begin(), info.end());
    dueAt(std::max(now_, busyUntil_));
}

void SimulatedGreaseweazle::command(std::span<const uint8_t> packet) {
    const uint8_t code = packet[0];
    const std::size_t length = packet.size();
    const auto argument = [&](std::size_t at) { return at < length ? packet[at] : uint8_t{0}; };
    // The watchdog restarts with every command.
    watchdogFrom_ = std::max(now_, busyUntil_);
    watchdogArmed_ = true;
    if (faults_.refuseCommand == code && ++refusable_ >= faults_.refuseFrom &&
        refusable_ < faults_.refuseFrom + faults_.refuseCount) {
        return reply(code, faults_.refuseWith);
    }
    switch (code) {
        case kGetInfo:
            if (length != 3) {
                return reply(code, kBadCommand);
            }
            return getInfo(argument(2));
        case kSetParams:
            if (length < 3 || argument(2) != 0 || length > 3 + delays_.size()) {
                return reply(code, kBadCommand);
            }
            std::copy(packet.begin() + 3, packet.end(), delays_.begin());
            return reply(code, kOkay);
        case kGetParams: {
            if (length != 4 || argument(2) != 0 || argument(3) > delays_.size()) {
                return reply(code, kBadCommand);
            }
            reply(code, kOkay);
            output_.insert(output_.end(), delays_.begin(), delays_.begin() + argument(3));
            dueAt(std::max(now_, busyUntil_));
            return;
        }
        case kSetBusType: {
            const bool known = argument(2) == kIbmPc || argument(2) == kShugart;
            if (known && argument(2) != bus_) {
                quiesce();
                calibrated_ = false;
                bus_ = argument(2);
            }
            busSet_ = busSet_ || known;
            return reply(code, known ? kOkay : kBadCommand);
        }
        case kSelect:
            if (!busSet_) {
                return reply(code, kNoBus);
            }
            if (argument(2) > 3) {
                return reply(code, kBadUnit);
            }
            selected_ = true;
            busyFor(delay(kSelectUs));
            return reply(code, kOkay);
        case kDeselect:
            selected_ = false;
            return reply(code, kOkay);
        case kMotor:
            if (length != 4 || !busSet_) {
                return reply(code, length != 4 ? kBadCommand : kNoBus);
            }
            if (argument(3) != 0 && !motorOn_) {
                // The answer waits for the spin-up.
                motorSince_ = std::max(now_, busyUntil_);
                busyFor(uint64_t{delay(kMotorMs)} * 1000);
                mediumUs_ += uint64_t{delay(kMotorMs)} * 1000;
            }
            motorOn_ = argument(3) != 0;
            return reply(code, kOkay);
        case kReset:
            quiesce();
            busSet_ = calibrated_ = false;
            bus_ = 0;
            for (std::size_t i = 0; i < kFactoryDelays.size(); ++i) {
                delays_[2 * i] = static_cast<uint8_t>(kFactoryDelays[i]);
                delays_[2 * i + 1] = static_cast<uint8_t>(kFactoryDelays[i] >> 8);
            }
            return reply(code, kOkay);
        case kSeek: {
            if (!selected_) {
                return reply(code, kNoUnit);
            }
            const int cylinder = static_cast<int8_t>(argument(2));
            if (cylinder < 0 || cylinder > 85) {
                return reply(code, kBadCylinder);
            }
            // A first seek steps out to track 0; every seek steps and settles.
            const int from = calibrated_ && cylinder_ >= 0 ? cylinder_ : 0;
            const unsigned steps =
                static_cast<unsigned>(std::abs(cylinder - from)) + (calibrated_ ? 0u : 1u);
            if (steps != 0) {
                const uint64_t us =
                    uint64_t{steps} * delay(kStepUs) + uint64_t{delay(kSettleMs)} * 1000;
                busyFor(us);
                mediumUs_ += us;
            }
            calibrated_ = true;
            cylinder_ = cylinder;
            return reply(code, kOkay);
        }
        case kHead:
            head_ = argument(2) & 1;
            return reply(code, argument(2) <= 1 ? kOkay : kBadCommand);
        case kGetFluxStatus:
            return reply(code, lastStatus_);
        case kReadFlux: {
            // 8 to 12 bytes from firmware 0.25; exactly 8 in 0.23 and 0.24;
            // before that a read took only its count of index pulses.
            const unsigned version = faults_.firmwareMajor * 100 + faults_.firmwareMinor;
            const bool fits = version >= 25   ? length >= 8 && length <= 12
                              : version >= 23 ? length == 8
                                              : length >= 2 && length <= 4;
            if (!fits || version < 23) {
                return reply(code, kBadCommand);
            }
            if (faults_.unplugAfterReads != 0 && reads_ >= faults_.unplugAfterReads) {
                unplugged_ = true;
                output_.clear();
                return;
            }
            ++reads_;
            readCylinders_.push_back(static_cast<unsigned>(std::max(cylinder_, 0)));
            reply(code, kOkay);
            stream(argument(6) | argument(7) << 8);
            return;
        }
        default:
            return reply(code, kBadCommand);
    }
}

void SimulatedGreaseweazle::stream(unsigned indexes) {
    const std::size_t before = output_.size();
    played(indexes);
    if (faults_.stallOnRead != 0 && reads_ >= faults_.stallOnRead &&
        reads_ < faults_.stallOnRead + faults_.stallReads) {
        // Half of the stream comes, then nothing until the line is reset.
        output_.resize(before + (output_.size() - before) / 2);
    }
}

void SimulatedGreaseweazle::noIndex() {
    // The firmware waits two seconds for the index, sending the time that
    // passes meanwhile, then drops what it had not sent and ends the stream.
    const uint64_t start = std::max(now_, busyUntil_);
    if (faults_.realTime) {
        const uint32_t space = faults_.sampleHz / 5000;  // 200 us
        for (uint64_t us = 200; us < 2'000'000; us += 200) {
            put28(flux_stream::kOpSpace, space);
            dueAt(start + us);
        }
    } else {
        put28(flux_stream::kOpSpace, 2 * faults_.sampleHz);
    }
    output_.push_back(flux_stream::kEnd);
    lastStatus_ = kNoIndex;
    busyUntil_ = start + 2'000'000;
    watchdogFrom_ = busyUntil_;
    dueAt(busyUntil_);
}

void SimulatedGreaseweazle::played(unsigned indexes) {
    lastStatus_ = kOkay;
    if (faults_.noIndex || !motorOn_ || !selected_) {
        return noIndex();
    }
    const auto versions = disk_.find({static_cast<unsigned>(std::max(cylinder_, 0)), head_});
    const unsigned capture = captures_[{static_cast<unsigned>(std::max(cylinder_, 0)), head_}]++;
    const bool overflow = faults_.overflowOnRead != 0 && reads_ >= faults_.overflowOnRead &&
                          reads_ < faults_.overflowOnRead + faults_.overflowReads;
    const uint32_t hz = faults_.sampleHz;
    // An unformatted place: index pulses and empty turns.
    FluxTrack blank;
    blank.tickNs = 1e9 / hz;
    blank.intervals.assign(1, hz / 5);
    const FluxTrack* turn = &blank;
    if (versions != disk_.end()) {
        for (const auto& [from, recording] : versions->second) {
            if (from <= capture) {
                turn = &recording;
            }
        }
    }
    const std::vector<uint32_t>& flux = turn->intervals;
    const uint64_t start = std::max(now_, busyUntil_);
    uint64_t turnTicks = 0;
    for (const uint32_t ticks : flux) {
        turnTicks += ticks;
    }
    // The turns asked for: one pulse more than whole turns.
    mediumUs_ += (std::max(indexes, 2u) - 1) * turnTicks * 1'000'000 / hz;
    std::size_t at = 0;
    if (faults_.realTime) {
        // Where the disk is now, from when it started turning.
        uint64_t into = (start - motorSince_) * hz / 1'000'000 % std::max<uint64_t>(turnTicks, 1);
        while (into >= flux[at]) {
            into -= flux[at];
            at = (at + 1) % flux.size();
        }
    } else {
        // The disk has turned on since the last read: start anywhere in the turn.
        std::uniform_int_distribution<std::size_t> first(0, flux.size() - 1);
        at = first(random_);
    }
    // The firmware sends what it has gathered every millisecond or so: a
    // batch of flux, led by the index pulse when one came since the last
    // batch, timed from where the stream had got to before it (so ahead of
    // flux that came earlier). A long empty stretch goes as a space every
    // 200 us.
    const uint64_t batchTicks = hz / 1000;
    const uint32_t longGap = hz / 2500;  // 400 us
    const uint32_t space = hz / 5000;    // 200 us
    std::vector<uint8_t> batch;
    uint64_t sent = 0;        // ticks into the read the stream has accounted for
    uint64_t now = 0;         // ticks into the read
    uint64_t batchFrom = 0;   // ticks when the batch began
    bool pulseWaits = false;  // an index pulse not yet sent...
    uint64_t pulse = 0;       // ...and when it came
    unsigned seen = 0;
    std::size_t emitted = 0;
    const std::size_t overflowAt = flux.size() / 2;
    const auto flush = [&] {
        if (pulseWaits && pulse <= now) {
            put28(flux_stream::kOpIndex, static_cast<uint32_t>(pulse - sent));
            pulseWaits = false;
        }
        output_.insert(output_.end(), batch.begin(), batch.end());
        batch.clear();
        sent = now;
        batchFrom = now;
        dueAt(start + now * 1'000'000 / hz);
    };
    indexes = std::max(indexes, 1u);
    bool last = false;  // the last pulse came: the read ends with its batch
    bool cut = false;
    while (!last) {
        const uint32_t ticks = flux[at];
        if (at == 0) {
            pulse = now + ticks / 2;
            pulseWaits = true;
            last = ++seen == indexes;
        }
        uint32_t left = ticks;
        while (left > longGap && !(last && pulse <= now)) {
            appendNumber(batch, flux_stream::kOpSpace, space);
            left -= space;
            now += space;
            if (now - batchFrom >= batchTicks) {
                flush();
            }
        }
        if (last) {
            now = std::max(now, pulse);
            break;
        }
        now += left;
        appendInterval(batch, left);
        at = (at + 1) % flux.size();
        if (overflow && ++emitted == overflowAt) {
            cut = true;
            break;
        }
        if (batch.size() >= 64 || now - batchFrom >= batchTicks) {
            flush();
        }
    }
    flush();
    if (cut) {
        // The firmware stops where its buffer ran over, inside an item as
        // often as not, and ends the stream there.
        lastStatus_ = kFluxOverflow;
        if (reads_ % 2 == 1) {
            output_.push_back(flux_stream::kOpcode);
            output_.push_back(flux_stream::kOpSpace);
            output_.push_back(3);
        }
    }
    output_.push_back(flux_stream::kEnd);
    busyUntil_ = start + now * 1'000'000 / hz;
    // Index pulses keep the watchdog from running out while the read goes on.
    watchdogFrom_ = busyUntil_;
    dueAt(busyUntil_);
}
