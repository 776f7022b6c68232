// Flux for fixtures and fuzzing: cells played back as a drive would read
// them, with a chosen speed, drift and jitter, and written as KryoFlux stream
// files and as SuperCard Pro files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/flux/flux_track.h"
#include "image/flux/scp_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

struct FluxShape {
    // The drive's speed against the disk's: a 300 rpm disk in a 360 rpm drive is 1.2.
    double speed = 1.0;
    // A slow change of speed, up to this fraction either way, over each revolution.
    double drift = 0.0;
    // The spread (standard deviation) of each transition's time, in nanoseconds.
    double jitterNs = 0.0;
    // The cell of the recording in nanoseconds at the disk's own speed.
    double cellNs = 2000.0;
    uint32_t seed = 1;
};

// Plays back each revolution's cells in turn, with an index pulse at the start
// of each, into intervals of 1 ns ticks.
FluxTrack fluxFromCells(const std::vector<PackedCells>& revolutions, const FluxShape& shape);

// The sample clock of a KryoFlux board, in Hz.
double kryoFluxSampleClock();

// A KryoFlux stream file for `flux` (resampled to the board's clock): an info
// block naming the clocks, an index block at the start of each revolution,
// stream information blocks when `streamInfo`, the end block and end of file.
std::vector<uint8_t> writeKryoFluxStream(const FluxTrack& flux, bool streamInfo = false);

// "track00.0.raw": the name a capture gives a track's stream file.
std::string streamFileName(unsigned cylinder, unsigned head);
