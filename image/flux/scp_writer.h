// SuperCard Pro files written: every revolution of every track captured,
// 25 ns ticks, a footer and the checksum, as other flux tools read them.
#pragma once

#include <cstdint>
#include <vector>

#include "image/flux/flux_track.h"

// The same flux counted in ticks of `tickNs`, carrying each rounding
// remainder into the next interval so that no time is lost.
FluxTrack resampleFlux(const FluxTrack& flux, double tickNs);

// An .scp file holding `tracks` (each resampled to 25 ns ticks) at table
// entries cylinder × 2 + head, one revolution per index pulse, with a footer
// and the checksum.
std::vector<uint8_t> writeScp(const std::vector<FluxTrack>& tracks);
// The same from tracks held elsewhere.
std::vector<uint8_t> writeScp(const std::vector<const FluxTrack*>& tracks);
