// A Greaseweazle as its firmware answers, for tests: the commands a read
// uses, their acks, and a flux stream played from a disk that keeps turning
// between reads, with faults injected on demand.
#pragma once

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
};

class SimulatedGreaseweazle {
  public:
    static constexpr uint32_t kSampleHz = 72'000'000;

    SimulatedGreaseweazle(const SimulatedFaults& faults, uint32_t seed = 7);

    // One revolution of the track at physical (cylinder, head), in 1 ns
    // ticks; `capture` says from which capture of that place on (counting
    // from 0) this recording is the one the drive reads.
    void setTrack(unsigned cylinder, unsigned head, const FluxTrack& revolution,
                  unsigned fromCapture = 0);

    // Bytes from the host; answers go to the output queue.
    void receive(std::span<const uint8_t> bytes);
    // The host threw away what had reached it.
    void hostDiscarded() { output_.clear(); }
    // The line's rate changed: 10000 aborts a read and empties the output.
    void lineRate(uint32_t baud);
    // Takes up to `most` bytes of the answers, in chunks of random size.
    std::size_t send(std::span<uint8_t> into);
    bool pending() const { return !output_.empty(); }

    bool unplugged() const { return unplugged_; }
    bool motorOn() const { return motorOn_; }
    bool selected() const { return selected_; }
    unsigned reads() const { return reads_; }
    // Physical cylinders READ_FLUX was run at, in order.
    const std::vector<unsigned>& readCylinders() const { return readCylinders_; }

  private:
    void command(std::span<const uint8_t> packet);
    void reply(uint8_t command, uint8_t ack);
    void stream(unsigned indexes);
    void played(unsigned indexes);
    void put28(uint8_t op, uint32_t value);

    SimulatedFaults faults_;
    std::mt19937 random_;
    std::map<std::pair<unsigned, unsigned>, std::vector<std::pair<unsigned, FluxTrack>>> disk_;
    std::map<std::pair<unsigned, unsigned>, unsigned> captures_;
    std::vector<uint8_t> input_;
    std::deque<uint8_t> output_;
    double angle_ = 0;  // ticks into the current revolution, as the disk turns on
    bool busSet_ = false;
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
