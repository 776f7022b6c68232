// One track's flux as a flux reader captured it: the time between successive
// magnetic transitions, over one or more revolutions, and where the index
// pulses fell among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Limits that every flux container's reader applies, so that a hostile file
// cannot make ksconv hold or work through more than a real dump needs.
namespace flux_limits {

// Revolutions kept per track. Capture tools store 1 to 5 by default and a
// worn disk is sometimes read with 10 or 20; 32 is 6.4 s of one track.
inline constexpr std::size_t kMaxRevolutions = 32;
// Intervals per track: a double-density revolution has about 40,000 and a
// high-density one about 80,000, so 32 high-density revolutions stay under
// this. 4,000,000 intervals take 16 MiB, the most one track ever holds.
inline constexpr std::size_t kMaxIntervals = 4'000'000;
// The longest interval believed, in nanoseconds: a drive turns at least
// five times a second, so one second without a transition is not a disk.
inline constexpr double kMaxIntervalNs = 1e9;
// Physical track numbers: 0 to 85 covers every 40- and 80-track drive with
// the few extra cylinders some capture tools step to, on both heads.
inline constexpr unsigned kMaxCylinder = 85;
// The largest flux container file opened: 168 tracks of 20 double-density
// revolutions at two bytes an interval take about 270 MiB.
inline constexpr std::uint64_t kMaxFileBytes = 512ull * 1024 * 1024;
// The most bytes one read of one track takes in a container that stores a
// byte or so per interval: kMaxIntervals intervals at four bytes each.
inline constexpr std::size_t kMaxReadBytes = 16u * 1024u * 1024u;
// The most tracks a container may list: every quarter track of both heads.
inline constexpr std::size_t kMaxTracks = 4 * 2 * (kMaxCylinder + 1);

}  // namespace flux_limits

struct FluxTrack {
    // Where the head was: the container's numbering, before any double-step mapping.
    unsigned cylinder = 0;
    unsigned head = 0;
    // The length of one tick of `intervals`, in nanoseconds.
    double tickNs = 0;
    // The cell length the container states, in nanoseconds, or 0: a hint
    // only, taken when the flux is too short to show its own.
    double hintCellNs = 0;
    // Time between successive transitions, in ticks; never 0.
    std::vector<uint32_t> intervals;
    // Each index pulse as the number of intervals stored before it: the flux
    // before that point belongs to the revolution the pulse ends. Ascending.
    std::vector<std::size_t> indexes;
};

// An index pulse after the intervals held so far, unless one is there
// already. A container that stores several separate reads of a track joins
// them in one FluxTrack with a pulse at each join, so that no revolution
// spans two reads.
inline void addIndexPulse(FluxTrack& track) {
    if (track.indexes.empty() || track.indexes.back() != track.intervals.size()) {
        track.indexes.push_back(track.intervals.size());
    }
}
