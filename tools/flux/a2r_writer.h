// Applesauce .a2r files for fixtures: version 3 (an RWCP chunk, one
// extended-timing capture per track with its index pulses) or version 2 (a
// STRM chunk, one timing capture per revolution, its loop point at its end),
// of a two-sided disk.
#pragma once

#include <cstdint>
#include <vector>

#include "image/flux/flux_track.h"

std::vector<uint8_t> writeA2r(const std::vector<FluxTrack>& tracks, unsigned version = 3);
