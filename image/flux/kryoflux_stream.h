// One KryoFlux stream file: the flux of one track and side, as a flux reader
// sent it, with its index pulses and the clocks it counted in.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/flux/flux_track.h"

// The largest stream file read: twenty revolutions of a high-density track
// at two bytes an interval take 3 MiB, so 16 MiB leaves room for any capture.
inline constexpr std::size_t kMaxStreamFileBytes = 16u * 1024u * 1024u;

// Decodes `file` into `track` (whose cylinder and head the caller sets).
// False with `error` naming the byte offset and what is wrong.
bool readKryoFluxStream(std::span<const uint8_t> file, FluxTrack& track, std::string& error);
// Every check readKryoFluxStream makes, without keeping the flux.
bool checkKryoFluxStream(std::span<const uint8_t> file, std::string& error);

// Whether `name` (a file name without folders) is named like a stream file,
// "…NN.H.raw"; if so, its track number, head and the part before NN.
bool parseStreamFileName(const std::string& name, unsigned& track, unsigned& head,
                         std::string& prefix);
