// The flux stream a Greaseweazle sends for a read: bytes of transition
// times, opcodes for index pulses and empty stretches, and a 0 at the end.
// Decoded as it arrives, in chunks of any size, into a FluxTrack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/flux/flux_track.h"

namespace flux_stream {

inline constexpr uint8_t kEnd = 0x00;
// Bytes 1 to 249 are a transition that many ticks after the last one.
inline constexpr uint8_t kLastShort = 249;
// Bytes 250 to 254 start a two-byte transition of 250 to 1524 ticks.
inline constexpr uint8_t kFirstLong = 250;
inline constexpr uint8_t kLastLong = 254;
inline constexpr uint32_t kLongestTwoByte = 1524;
// 0xFF starts an opcode followed by a 28-bit number in four bytes.
inline constexpr uint8_t kOpcode = 0xFF;
inline constexpr uint8_t kOpIndex = 1;
inline constexpr uint8_t kOpSpace = 2;
inline constexpr uint32_t kLargestNumber = (1u << 28) - 1;

}  // namespace flux_stream

enum class StreamProgress {
    More,       // the stream goes on: feed the next chunk
    Complete,   // its end byte was read
    Malformed,  // a byte no firmware sends there, or more flux than a track holds
};

class FluxStreamDecoder {
  public:
    // Starts a stream whose ticks last `tickNs` nanoseconds, into `flux`
    // (emptied first).
    void start(FluxTrack& flux, double tickNs);

    // Takes the next chunk. `used` says how many bytes belonged to the stream:
    // after Complete, any further bytes of the chunk were not part of it.
    StreamProgress feed(std::span<const uint8_t> chunk, std::size_t& used);

    // What was wrong, after Malformed.
    const std::string& error() const { return error_; }
    // After Malformed: whether it was the end byte coming inside an item, as
    // the firmware sends it when its buffer overflowed. The stream is over
    // then, and the line in step for the next command.
    bool cut() const { return cut_; }

  private:
    StreamProgress fail(const char* what);
    StreamProgress transition(uint32_t ticks);
    StreamProgress pulse();

    FluxTrack* flux_ = nullptr;
    uint64_t pending_ = 0;  // ticks since the last transition
    // An index pulse sent but not yet placed: it came pulseAt_ ticks after
    // the last transition.
    bool pulseWaits_ = false;
    uint64_t pulseAt_ = 0;
    uint64_t longest_ = 0;  // the longest interval believed, in ticks
    uint8_t held_[6] = {};  // a multi-byte item split across chunks
    std::size_t heldCount_ = 0;
    bool done_ = false;
    bool cut_ = false;
    std::string error_;
};

// Keeps only whole revolutions: drops the flux before the first index pulse
// (a capture starts wherever the disk happens to be) and after the last.
void trimToRevolutions(FluxTrack& flux);
