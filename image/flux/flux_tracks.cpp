// A flux image's tracks, each decoded from its flux when first asked for.
#include "image/flux/flux_tracks.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "image/flux/flux_decoder.h"

namespace {

// The places whose tracks tell single from double stepping: an even one
// whose IDs say half its number or its own, and the odd ones beside it.
constexpr unsigned kFirstLookedAt = 1;
constexpr unsigned kLastLookedAt = 3;

}  // namespace

void FluxTracks::add(unsigned cylinder, unsigned head, FluxReader read) {
    const bool known = std::any_of(places_.begin(), places_.end(), [&](const Place& place) {
        return place.cylinder == cylinder && place.head == head;
    });
    if (!known) {
        places_.push_back({cylinder, head, std::move(read), nullptr});
    }
}

Track* FluxTracks::physical(unsigned cylinder, unsigned head) const {
    const auto place = std::find_if(places_.begin(), places_.end(), [&](const Place& p) {
        return p.cylinder == cylinder && p.head == head;
    });
    if (place == places_.end()) {
        return nullptr;
    }
    if (!place->decoded) {
        FluxTrack flux;
        Track decoded;
        std::string error;
        if (!place->read(flux, error) || !decodeFluxTrack(flux, decoded, error)) {
            decoded = Track{};
            decoded.damage = error;
        }
        decoded.cylinder = static_cast<uint8_t>(cylinder);
        decoded.head = static_cast<uint8_t>(head);
        place->decoded = std::make_unique<Track>(std::move(decoded));
    }
    return place->decoded.get();
}

SteppingDecision FluxTracks::decideStepping(Stepping choice) {
    SectorMap looked;
    if (choice == Stepping::Automatic) {
        for (unsigned cylinder = kFirstLookedAt; cylinder <= kLastLookedAt; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                if (const Track* track = physical(cylinder, head)) {
                    looked.tracks.push_back(*track);
                }
            }
        }
    }
    SteppingDecision decision = ::decideStepping(looked, choice);
    if (choice == Stepping::Automatic && decision.doubleStep) {
        // The reason names the highest place with an ID: found from the top down.
        std::vector<const Place*> order;
        for (const Place& place : places_) {
            order.push_back(&place);
        }
        std::sort(order.begin(), order.end(), [](const Place* a, const Place* b) {
            return std::tie(a->cylinder, a->head) > std::tie(b->cylinder, b->head);
        });
        for (const Place* place : order) {
            const Track* track = physical(place->cylinder, place->head);
            const bool hasId =
                std::any_of(track->sectors.begin(), track->sectors.end(),
                            [](const Sector& s) { return s.hasIdField && !s.idError; });
            if (hasId) {
                decision = ::decideStepping(looked, choice, static_cast<int>(place->cylinder));
                break;
            }
        }
    }
    doubleStep_ = decision.doubleStep;
    return decision;
}

const Track* FluxTracks::track(uint8_t cylinder, uint8_t head) const {
    if (!doubleStep_) {
        return physical(cylinder, head);
    }
    // Cylinder c of a 40-track disk sits at 2c, and the tracks between are
    // never reached.
    Track* found = physical(2u * cylinder, head);
    if (found != nullptr) {
        found->cylinder = cylinder;
    }
    return found;
}

unsigned FluxTracks::cylinders() const {
    unsigned count = 0;
    for (const Place& place : places_) {
        if (!doubleStep_ || place.cylinder % 2 == 0) {
            count = std::max(count, (doubleStep_ ? place.cylinder / 2 : place.cylinder) + 1);
        }
    }
    return count;
}
