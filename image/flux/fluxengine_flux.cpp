// FluxEngine's flux bytes into intervals and index pulses.
#include "image/flux/fluxengine_flux.h"

#include <algorithm>

namespace {

// In the six-bit codes a byte first adds its low six bits to the time, then may mark a transition,
// an index or both. 0x3f 0x3f 0x8a is 63 + 63 + 10 = 136 ticks, then a transition.
constexpr uint8_t kPulse = 0x80;
constexpr uint8_t kIndex = 0x40;
constexpr uint8_t kTicks = 0x3f;
// The database code has no flag bits: exactly 0x80 is a transition, exactly 0x81 an index, and any
// other byte is its own value in ticks.
constexpr uint8_t kDatabaseIndex = 0x81;

// A transition after `pending` ticks; two at the same moment make one.
bool pulse(uint64_t& pending, FluxTrack& track, std::string& error) {
    if (pending == 0) {
        return true;
    }
    if (track.intervals.size() >= flux_limits::kMaxIntervals) {
        error = "more than " + std::to_string(flux_limits::kMaxIntervals) +
                " flux transitions in one track";
        return false;
    }
    // The caller has already held `pending` to one second of ticks.
    track.intervals.push_back(static_cast<uint32_t>(pending));
    pending = 0;
    return true;
}

}  // namespace

bool appendFluxEngineRead(std::span<const uint8_t> bytes, FluxEngineCode code, FluxTrack& track,
                          std::string& error) {
    const auto longest = static_cast<uint64_t>(flux_limits::kMaxIntervalNs / kFluxEngineTickNs);
    uint64_t pending = 0;
    // A byte or so an interval.
    track.intervals.reserve(
        std::min(flux_limits::kMaxIntervals, track.intervals.size() + bytes.size()));
    addIndexPulse(track);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = bytes[i];
        bool isPulse = false;
        bool isIndex = false;
        if (code == FluxEngineCode::Database) {
            isPulse = byte == kPulse;
            isIndex = byte == kDatabaseIndex;
            pending += isPulse || isIndex ? 0 : byte;
        } else if (byte == 0 && code == FluxEngineCode::SixBitJoined) {
            // The next read starts: time does not run on across the join.
            pending = 0;
            // In the other six-bit form 0x00 simply adds no time.
            addIndexPulse(track);
            continue;
        } else {
            pending += byte & kTicks;
            isPulse = (byte & kPulse) != 0;
            isIndex = (byte & kIndex) != 0;
        }
        // Checked at every byte, so a long run without transitions cannot grow the sum unnoticed.
        if (pending > longest) {
            error = "at flux byte " + std::to_string(i) + ": an interval longer than a second";
            return false;
        }
        if (isPulse && !pulse(pending, track, error)) {
            return false;
        }
        // Comes after the transition: 0xc5 stores its interval in the revolution that ends. An
        // index alone leaves `pending` running, so the interval it falls in goes to the next
        // revolution.
        if (isIndex) {
            addIndexPulse(track);
        }
    }
    // Ticks after the last transition are dropped.
    addIndexPulse(track);
    return true;
}
