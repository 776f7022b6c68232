// A flux or bitstream image's tracks, each decoded when first asked for.
#include "image/on_demand_tracks.h"

#include <algorithm>
#include <utility>

// Keeps one reader for each place and runs it when that place's track is first requested; the
// result then stays with the place for later requests.
void OnDemandTracks::add(unsigned cylinder, unsigned head, TrackReader read) {
    const bool known = std::any_of(places_.begin(), places_.end(), [&](const Place& place) {
        return place.cylinder == cylinder && place.head == head;
    });
    if (!known) {
        places_.push_back({cylinder, head, std::move(read), nullptr});
    }
}

const Track* OnDemandTracks::track(uint8_t cylinder, uint8_t head) const {
    const auto place = std::find_if(places_.begin(), places_.end(), [&](const Place& p) {
        return p.cylinder == cylinder && p.head == head;
    });
    if (place == places_.end()) {
        return nullptr;
    }
    // A failed read is kept too, as an empty track with its message in `damage`, so the reader is
    // not run again.
    if (!place->decoded) {
        Track decoded;
        std::string error;
        if (!place->read(decoded, error)) {
            decoded = Track{};
            decoded.damage = error;
        }
        decoded.cylinder = cylinder;
        decoded.head = head;
        place->decoded = std::make_unique<Track>(std::move(decoded));
    }
    return place->decoded.get();
}

unsigned OnDemandTracks::cylinders() const {
    unsigned count = 0;
    for (const Place& place : places_) {
        // The highest cylinder plus one, gaps included: places on cylinders 0 and 5 give 6.
        count = std::max(count, place.cylinder + 1);
    }
    return count;
}
