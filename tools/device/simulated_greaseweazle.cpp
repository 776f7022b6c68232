// The simulated Greaseweazle: a packet parser, the firmware's answers, and a
// turning disk played into the flux stream encoding.
#include "tools/device/simulated_greaseweazle.h"

#include <algorithm>

#include "image/device/flux_stream.h"
#include "image/device/greaseweazle.h"
#include "image/flux/scp_writer.h"

using namespace greaseweazle;

SimulatedGreaseweazle::SimulatedGreaseweazle(const SimulatedFaults& faults, uint32_t seed)
    : faults_(faults), random_(seed) {
    output_.assign(faults.staleBytes.begin(), faults.staleBytes.end());
}

void SimulatedGreaseweazle::setTrack(unsigned cylinder, unsigned head, const FluxTrack& revolution,
                                     unsigned fromCapture) {
    auto& versions = disk_[{cylinder, head}];
    versions.emplace_back(fromCapture, resampleFlux(revolution, 1e9 / kSampleHz));
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
}

void SimulatedGreaseweazle::lineRate(uint32_t baud) {
    if (baud == kResetBaud) {
        output_.clear();
        input_.clear();
    }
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

std::size_t SimulatedGreaseweazle::send(std::span<uint8_t> into) {
    if (unplugged_) {
        return 0;
    }
    std::uniform_int_distribution<std::size_t> size(1, 3000);
    const std::size_t count = std::min({into.size(), output_.size(), size(random_)});
    std::copy_n(output_.begin(), count, into.begin());
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

void SimulatedGreaseweazle::reply(uint8_t command, uint8_t ack) {
    output_.push_back(command);
    output_.push_back(ack);
}

void SimulatedGreaseweazle::put28(uint8_t op, uint32_t value) {
    output_.push_back(flux_stream::kOpcode);
    output_.push_back(op);
    for (int i = 0; i < 4; ++i) {
        output_.push_back(static_cast<uint8_t>(((value >> (7 * i)) & 0x7F) << 1 | 1));
    }
}

void SimulatedGreaseweazle::command(std::span<const uint8_t> packet) {
    const uint8_t code = packet[0];
    const std::size_t length = packet.size();
    const auto argument = [&](std::size_t at) { return at < length ? packet[at] : uint8_t{0}; };
    if (faults_.refuseCommand == code && ++refusable_ >= faults_.refuseFrom &&
        refusable_ < faults_.refuseFrom + faults_.refuseCount) {
        return reply(code, faults_.refuseWith);
    }
    switch (code) {
        case kGetInfo: {
            if (length != 3) {
                return reply(code, kBadCommand);
            }
            reply(code, kOkay);
            std::vector<uint8_t> info(kInfoBytes, 0);
            info[0] = 1;
            info[1] = 6;
            info[2] = faults_.bootloader ? 0 : 1;
            info[3] = 22;
            for (int i = 0; i < 4; ++i) {
                info[4 + i] = static_cast<uint8_t>(kSampleHz >> (8 * i));
            }
            info[8] = 4;
            output_.insert(output_.end(), info.begin(), info.end());
            return;
        }
        case kSetBusType:
            busSet_ = argument(2) == kIbmPc || argument(2) == kShugart;
            return reply(code, busSet_ ? kOkay : kBadCommand);
        case kSelect:
            if (!busSet_) {
                return reply(code, kNoBus);
            }
            if (argument(2) > 3) {
                return reply(code, kBadUnit);
            }
            selected_ = true;
            return reply(code, kOkay);
        case kDeselect:
            selected_ = false;
            return reply(code, kOkay);
        case kMotor:
            if (length != 4 || !busSet_) {
                return reply(code, length != 4 ? kBadCommand : kNoBus);
            }
            motorOn_ = argument(3) != 0;
            return reply(code, kOkay);
        case kReset:
            selected_ = motorOn_ = busSet_ = false;
            return reply(code, kOkay);
        case kSeek: {
            if (!selected_) {
                return reply(code, kNoUnit);
            }
            const int cylinder = static_cast<int8_t>(argument(2));
            if (cylinder < 0 || cylinder > 85) {
                return reply(code, kBadCylinder);
            }
            cylinder_ = cylinder;
            return reply(code, kOkay);
        }
        case kHead:
            head_ = argument(2) & 1;
            return reply(code, argument(2) <= 1 ? kOkay : kBadCommand);
        case kGetFluxStatus:
            return reply(code, lastStatus_);
        case kReadFlux: {
            if (length != 8 && length != 12) {
                return reply(code, kBadCommand);
            }
            if (!selected_ || cylinder_ < 0) {
                return reply(code, kNoUnit);
            }
            if (faults_.unplugAfterReads != 0 && reads_ >= faults_.unplugAfterReads) {
                unplugged_ = true;
                output_.clear();
                return;
            }
            ++reads_;
            readCylinders_.push_back(static_cast<unsigned>(cylinder_));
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

void SimulatedGreaseweazle::played(unsigned indexes) {
    lastStatus_ = kOkay;
    const auto versions = disk_.find({static_cast<unsigned>(cylinder_), head_});
    if (faults_.noIndex || !motorOn_) {
        // The firmware waits for the index, then gives up.
        put28(flux_stream::kOpSpace, 2 * kSampleHz);
        output_.push_back(flux_stream::kEnd);
        lastStatus_ = kNoIndex;
        return;
    }
    const unsigned capture = captures_[{static_cast<unsigned>(cylinder_), head_}]++;
    const bool overflow = faults_.overflowOnRead != 0 && reads_ >= faults_.overflowOnRead &&
                          reads_ < faults_.overflowOnRead + faults_.overflowReads;
    // An unformatted place: index pulses and empty turns.
    static const FluxTrack blank = [] {
        FluxTrack turn;
        turn.tickNs = 1e9 / kSampleHz;
        turn.intervals.assign(1, kSampleHz / 5);
        return turn;
    }();
    const FluxTrack* turn = &blank;
    if (versions != disk_.end()) {
        for (const auto& [from, recording] : versions->second) {
            if (from <= capture) {
                turn = &recording;
            }
        }
    }
    const std::vector<uint32_t>& flux = turn->intervals;
    // The disk has turned on since the last read: start anywhere in the turn.
    std::uniform_int_distribution<std::size_t> start(0, flux.size() - 1);
    std::size_t at = start(random_);
    unsigned seen = 0;
    std::size_t emitted = 0;
    const std::size_t overflowAt = flux.size() / 2;
    while (seen < indexes) {
        uint32_t ticks = flux[at];
        if (at == 0) {
            put28(flux_stream::kOpIndex, ticks / 2);
            if (++seen == indexes) {
                break;
            }
        }
        if (ticks > flux_stream::kLongestTwoByte) {
            put28(flux_stream::kOpSpace, ticks - flux_stream::kLastShort);
            ticks = flux_stream::kLastShort;
        }
        if (ticks <= flux_stream::kLastShort) {
            output_.push_back(static_cast<uint8_t>(ticks));
        } else {
            const uint32_t above = ticks - flux_stream::kFirstLong;
            output_.push_back(static_cast<uint8_t>(flux_stream::kFirstLong + above / 255));
            output_.push_back(static_cast<uint8_t>(1 + above % 255));
        }
        at = (at + 1) % flux.size();
        if (overflow && ++emitted == overflowAt) {
            // The firmware stops where its buffer ran over, inside an item
            // as often as not, and ends the stream there.
            lastStatus_ = kFluxOverflow;
            if (reads_ % 2 == 1) {
                output_.push_back(flux_stream::kOpcode);
                output_.push_back(flux_stream::kOpSpace);
                output_.push_back(3);
            }
            break;
        }
    }
    output_.push_back(flux_stream::kEnd);
}
