// A flux image's tracks, each decoded from its flux when first asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/double_step.h"
#include "image/flux/flux_track.h"
#include "image/sector_map.h"
#include "image/track_source.h"

class FluxTracks : public TrackSource {
  public:
    // Reads the flux of one place again (the container was checked when the
    // image was mounted); false with `error` saying what is wrong.
    using FluxReader = std::function<bool(FluxTrack& flux, std::string& error)>;

    // The flux at a physical place. A place added twice keeps the first.
    void add(unsigned cylinder, unsigned head, FluxReader read);

    // Chooses how the drive's cylinders meet the physical ones, looking at
    // no more tracks than it needs (physical cylinders 1 to 3), and keeps
    // to that choice from then on.
    SteppingDecision decideStepping(Stepping choice);

    const Track* track(uint8_t cylinder, uint8_t head) const override;
    unsigned cylinders() const override;

  private:
    struct Place {
        unsigned cylinder = 0;
        unsigned head = 0;
        FluxReader read;
        mutable std::unique_ptr<Track> decoded;  // once asked for
    };

    // Decoded on first use; the drive's cylinder is set by track().
    Track* physical(unsigned cylinder, unsigned head) const;

    std::vector<Place> places_;
    bool doubleStep_ = false;
};
