// A Greaseweazle as its firmware answers, for tests: the commands a read
// uses, their acks, GET_INFO's indexes and the delay parameters, the
// watchdog, and a flux stream played from a disk that keeps turning between
// reads, with faults injected on demand. In real time it takes as long as a
// drive does: the motor's spin-up, steps, revolutions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "image/flux/flux_track.h"

struct SimulatedFaults {
    unsigned overflowOnRead = 0;      // the n-th read (from 1) overflows; 0 never
    unsigned overflowReads = 1;       // and so many reads after it, that one included
    bool noIndex = false;             // no disk: reads end without index pulses
    bool bootloader = false;          // answers as the update bootloader
    bool mute = false;                // never answers anything
    unsigned unplugAfterReads = 0;    // gone after this many reads; 0 never
    unsigned stallOnRead = 0;         // the n-th read (from 1) stops sending mid-stream; 0 never
    unsigned stallReads = 1;          // and so many reads after it, that one included
    std::vector<uint8_t> staleBytes;  // waiting on the line before the first command
    int refuseCommand = -1;           // this command's code is refused...
    unsigned refuseFrom = 1;          // ...from its n-th time (from 1)...
    unsigned refuseCount = 1;         // ...so many times...
    uint8_t refuseWith = 7;           // ...with this ack (NoUnit)
    // What GET_INFO says: the firmware's version, the board and its sample clock.
    unsigned firmwareMajor = 1;
    unsigned firmwareMinor = 6;
    unsigned model = 4;
    uint32_t sampleHz = 72'000'000;
    // Answers come when a drive would give them, and the stream as the disk
    // turns; otherwise everything comes at once.
    bool realTime = false;
};

class SimulatedGreaseweazle {
  public:
    static constexpr uint32_t kSampleHz = 72'000'000;

    explicit SimulatedGreaseweazle(const SimulatedFaults& faults, uint32_t seed = 7);

    // One revolution of the track at physical (cylinder, head), in 1 ns
    // ticks; `capture` says from which capture of that place on (counting
    // from 0) this recording is the one the drive reads.
    void setTrack(unsigned cylinder, unsigned head, const FluxTrack& revolution,
                  unsigned fromCapture = 0);

    // The device's clock, in microseconds from any start: called before
    // each exchange. The watchdog runs on it, and in real time the answers.
    void at(uint64_t nowUs);
    uint64_t nowUs() const { return now_; }

    // Bytes from the host; answers go to the output queue.
    void receive(std::span<const uint8_t> bytes);
    // The host threw away what had reached it.
    void hostDiscarded();
    // The line's rate changed: 10000 aborts a read and empties the output.
    void lineRate(uint32_t baud);
    // Takes up to `into.size()` bytes of the answers due by now, in chunks of
    // random size.
    std::size_t send(std::span<uint8_t> into);
    // Whether answers wait to be taken; in real time, some of them due by now.
    bool pending() const;
    // In real time, when the next answer is due (now when one is); 0 when
    // none waits.
    uint64_t nextDueUs() const;

    bool unplugged() const { return unplugged_; }
    bool motorOn() const { return motorOn_; }
    bool selected() const { return selected_; }
    // The least time the drive itself needed for what it was asked, in
    // microseconds: spin-ups, steps and settling, and the whole turns read.
    uint64_t mediumUs() const { return mediumUs_; }
    // Times the watchdog stopped the drive.
    unsigned watchdogStops() const { return watchdogStops_; }
    unsigned reads() const { return reads_; }
    // Physical cylinders READ_FLUX was run at, in order.
    const std::vector<unsigned>& readCylinders() const { return readCylinders_; }

  private:
    void command(std::span<const uint8_t> packet);
    void getInfo(uint8_t index);
    void reply(uint8_t command, uint8_t ack);
    void stream(unsigned indexes);
    void played(unsigned indexes);
    void noIndex();
    void put28(uint8_t op, uint32_t value);
    // Marks what is queued so far as due at `atUs` (real time only).
    void dueAt(uint64_t atUs);
    // Makes the device busy for `us` more from now (real time only): the
    // next answer comes after it.
    void busyFor(uint64_t us);
    uint16_t delay(std::size_t field) const;
    // How many of the queued bytes are due by now.
    std::size_t dueCount() const;
    void quiesce();

    SimulatedFaults faults_;
    std::mt19937 random_;
    std::map<std::pair<unsigned, unsigned>, std::vector<std::pair<unsigned, FluxTrack>>> disk_;
    std::map<std::pair<unsigned, unsigned>, unsigned> captures_;
    std::vector<uint8_t> input_;
    std::deque<uint8_t> output_;
    // In real time: (bytes taken before a byte, when it is due), in order;
    // bytes past the last entry are due now.
    std::deque<std::pair<uint64_t, uint64_t>> due_;
    uint64_t taken_ = 0;  // bytes ever taken by the host
    uint64_t now_ = 0;
    uint64_t busyUntil_ = 0;     // the answer to the last command is due then
    uint64_t motorSince_ = 0;    // when the disk started turning
    uint64_t watchdogFrom_ = 0;  // the last answer, from which the watchdog runs
    bool watchdogArmed_ = false;
    unsigned watchdogStops_ = 0;
    uint64_t mediumUs_ = 0;
    std::array<uint8_t, 16> delays_{};
    bool calibrated_ = false;  // the head has found track 0 since the drive was chosen
    bool busSet_ = false;
    uint8_t bus_ = 0;
    bool selected_ = false;
    bool motorOn_ = false;
    bool unplugged_ = false;
    int cylinder_ = -1;
    unsigned head_ = 0;
    unsigned reads_ = 0;
    uint8_t lastStatus_ = 0;
    std::vector<unsigned> readCylinders_;
    unsigned refusable_ = 0;  // times the command faults_.refuseCommand came
};
