// A disk's tracks encoded as MFM and played back as flux, a little uneven.
#include "tools/device/simulated_disk.h"

#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

// Encodes each track twice at most: once as it is, and once with the weak sector's data CRC spoilt
// if the track holds that sector. Both become flux with the same shape and go to `put` under the
// physical cylinder, which is doubled for a double-stepped disk.
void playDisk(const SectorMap& disk, const DiskPlacement& form,
              const std::optional<SectorPlace>& weak,
              const std::function<void(unsigned cylinder, unsigned head, const FluxTrack& turn,
                                       unsigned fromCapture)>& put) {
    FluxShape shape;
    shape.speed = form.speed;
    shape.drift = 0.02;
    shape.jitterNs = 80;
    for (const Track& track : disk.tracks) {
        const unsigned physical = track.cylinder * (form.doubleStep ? 2u : 1u);
        // Gives every physical track and head its own seed, the same on each run: cylinder 4, head
        // 1 gets 10.
        shape.seed = physical * 2 + track.head + 1;
        const FluxTrack good = fluxFromCells({encodeMfmTrack(track)}, shape);
        bool worn = false;
        Track damaged = track;
        for (Sector& sector : damaged.sectors) {
            if (weak && sector.cylinder == weak->cylinder && sector.head == weak->head &&
                sector.sectorId == weak->sectorId) {
                sector.dataError = true;
                worn = true;
            }
        }
        if (worn) {
            // Captures count from 0, so the damaged version serves 0 and 1 and the good one takes
            // over at 2.
            put(physical, track.head, fluxFromCells({encodeMfmTrack(damaged)}, shape), 0);
            put(physical, track.head, good, 2);
        } else {
            put(physical, track.head, good, 0);
        }
    }
}
