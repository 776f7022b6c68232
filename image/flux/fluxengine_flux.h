// FluxEngine's flux bytes: each byte a count of 12 MHz ticks with a flag for
// a transition and one for an index pulse, as its .flux files store a read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/flux/flux_track.h"

// One tick of FluxEngine's sample clock, in nanoseconds.
inline constexpr double kFluxEngineTickNs = 1e9 / 12e6;

enum class FluxEngineCode {
    // The older databases' code: 0x80 a transition, 0x81 an index pulse, any
    // other byte that many ticks.
    Database,
    // The six-bit code: the low six bits are ticks, 0x80 flags a transition
    // and 0x40 an index pulse at the end of them.
    SixBit,
    // The six-bit code with a 0x00 byte between reads, as the first protobuf
    // files kept every read of a track in one field.
    SixBitJoined,
};

// Appends one read (or, joined, several) to `track`, whose tickNs the caller
// sets to kFluxEngineTickNs: its intervals and its index pulses, with a
// boundary at the read's start and end. False with `error` (the place is
// the caller's to add) when the track would hold more than
// flux_limits::kMaxIntervals intervals or an interval longer than a second.
bool appendFluxEngineRead(std::span<const uint8_t> bytes, FluxEngineCode code, FluxTrack& track,
                          std::string& error);
