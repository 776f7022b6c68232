// A flux or bitstream image's tracks, each decoded when first asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/sector_map.h"
#include "image/track_source.h"

// Places are physical: image/stepping.h maps them to the drive's.
class OnDemandTracks : public TrackSource {
  public:
    // Reads and decodes the flux or bits of one place (its container was
    // checked when the image was mounted); false with `error` saying what is
    // wrong.
    using TrackReader = std::function<bool(Track& track, std::string& error)>;

    // How to read a physical place. A place added twice keeps the first.
    void add(unsigned cylinder, unsigned head, TrackReader read);

    const Track* track(uint8_t cylinder, uint8_t head) const override;
    unsigned cylinders() const override;

  private:
    struct Place {
        unsigned cylinder = 0;
        unsigned head = 0;
        TrackReader read;
        mutable std::unique_ptr<Track> decoded;  // once asked for
    };

    std::vector<Place> places_;
};
