// FluxEngine .flux files for fixtures: the protobuf form (version 2, a field
// per revolution, or version 1, the revolutions joined in one field) and
// the older SQLite database (version 3 with the six-bit code, or version 2
// with the older one, each blob compressed as FluxEngine did).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/flux/flux_track.h"

// FluxEngine's flux bytes for `ticks` (flux already counted in its 12 MHz
// ticks, as resampleFlux makes it) from interval `from` to interval `to`,
// with its index pulses there; `olderCode` writes the older databases' code.
std::vector<uint8_t> fluxEngineBytes(const FluxTrack& ticks, std::size_t from, std::size_t to,
                                     bool olderCode = false);

// A protobuf .flux file of `tracks`, of version 1 or 2.
std::vector<uint8_t> writeFluxEngineFile(const std::vector<FluxTrack>& tracks,
                                         unsigned version = 2);

// An SQLite .flux database of `tracks` at `path` (replaced), of version 2
// or 3; false with `error`.
bool writeFluxEngineDatabase(const std::string& path, const std::vector<FluxTrack>& tracks,
                             unsigned version, std::string& error);
