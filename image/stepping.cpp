// How the emulated drive's cylinders meet a source's physical ones.
#include "image/stepping.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The places an image read track by track lends the rule: an even one whose
// IDs say half its number or its own, and the odd ones beside it.
constexpr uint8_t kFirstLookedAt = 1;
constexpr uint8_t kLastLookedAt = 3;
// A drive's probe: physical cylinder 2 holds cylinder 1 of a disk formatted
// 40 tracks wide, cylinder 2 of one formatted at the drive's own pitch.
constexpr uint8_t kProbeCylinder = 2;

// The text of a decision a drive's probe has still to make.
constexpr const char* kAtFirstRead = "found at the first read, from the IDs at physical cylinder 2";

// The ID cylinder most of a track's ID fields give, or -1 without any.
int usualIdCylinder(const Track& track) {
    std::array<unsigned, 256> counts{};
    bool any = false;
    for (const Sector& sector : track.sectors) {
        if (sector.hasIdField && !sector.idError) {
            ++counts[sector.cylinder];
            any = true;
        }
    }
    if (!any) {
        return -1;
    }
    return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

SteppingDecision decideFromMap(const SectorMap& map, int highestPlace, bool oddLooked) {
    unsigned halfOnEven = 0;   // even place 2c (c >= 1) whose IDs say c
    unsigned wholeOnEven = 0;  // even place p >= 2 whose IDs say p
    unsigned oddEmpty = 0;
    unsigned oddRepeats = 0;  // odd place 2c+1 whose IDs say c (the head caught track c)
    unsigned oddOwn = 0;      // odd place p whose IDs say p or anything else
    int highest = -1;
    for (const Track& track : map.tracks) {
        const int place = track.cylinder;
        const int id = usualIdCylinder(track);
        if (id < 0) {
            if (place % 2 == 1) {
                ++oddEmpty;
            }
            continue;
        }
        highest = std::max(highest, place);
        if (place % 2 == 0) {
            if (place >= 2 && id == place / 2) {
                ++halfOnEven;
            } else if (place >= 2 && id == place) {
                ++wholeOnEven;
            }
        } else if (id == place / 2) {
            ++oddRepeats;
        } else {
            ++oddOwn;
        }
    }
    highest = std::max(highest, highestPlace);
    if (halfOnEven > 0 && wholeOnEven == 0 && oddOwn == 0) {
        std::string why = "tracks on even physical cylinders up to " + std::to_string(highest) +
                          " carry ID cylinder = physical / 2";
        if (!oddLooked) {
            // A drive's probe: one even track read, and nothing between.
            return {true, why + " (the odd cylinders were not read)"};
        }
        why += ", and the odd cylinders are ";
        why += oddRepeats == 0 ? "empty"
               : oddEmpty == 0 ? "repeats of their neighbours"
                               : "empty or repeats of their neighbours";
        return {true, why};
    }
    if (halfOnEven > 0) {
        return {false,
                "some tracks carry ID cylinder = physical / 2, but others carry their own "
                "physical cylinder"};
    }
    return {false, "ID cylinders follow the physical cylinders"};
}

// The highest physical cylinder with a track whose IDs can be read, looked
// for from the top down; -1 without one.
int highestWithIds(const TrackSource& source) {
    for (unsigned cylinder = source.cylinders(); cylinder-- > 0;) {
        for (int head = 1; head >= 0; --head) {
            const Track* track =
                source.track(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head));
            if (track != nullptr && usualIdCylinder(*track) >= 0) {
                return static_cast<int>(cylinder);
            }
        }
    }
    return -1;
}

}  // namespace

SteppingDecision decideStepping(const SectorMap& looked, Stepping choice, int highestPlace,
                                bool oddLooked) {
    if (choice == Stepping::Automatic) {
        return decideFromMap(looked, highestPlace, oddLooked);
    }
    const bool forcedDouble = choice == Stepping::Double;
    SteppingDecision decision{forcedDouble,
                              forcedDouble ? "--double-step was given" : "--single-step was given"};
    const SteppingDecision seen = decideFromMap(looked, highestPlace, oddLooked);
    const bool anySector = std::any_of(looked.tracks.begin(), looked.tracks.end(),
                                       [](const Track& t) { return !t.sectors.empty(); });
    if (seen.doubleStep != forcedDouble && anySector) {
        decision.againstImage = true;
        decision.why += ", though the image looks " +
                        std::string(seen.doubleStep ? "double" : "single") +
                        "-stepped: " + seen.why;
    }
    return decision;
}

SteppedTracks::SteppedTracks(std::unique_ptr<TrackSource> physical, Stepping choice,
                             unsigned cylinders)
    : SteppedTracks(*physical, choice, cylinders) {
    owned_ = std::move(physical);
}

SteppedTracks::SteppedTracks(const TrackSource& physical, Stepping choice, unsigned cylinders)
    : physical_(&physical), choice_(choice), cylinders_(cylinders) {
    decision_.why = kAtFirstRead;
    if (choice_ != Stepping::Automatic || !physical_->readsADrive()) {
        settle();
    }
}

bool SteppedTracks::settle() const {
    if (settled_) {
        return true;
    }
    const SectorMap* whole = physical_->heldWhole();
    if (whole != nullptr) {
        decision_ = decideStepping(*whole, choice_);
    } else if (choice_ != Stepping::Automatic) {
        // Nothing is read to check a forced stepping against.
        decision_ = decideStepping(SectorMap{}, choice_);
    } else if (physical_->readsADrive()) {
        SectorMap looked;
        const Track* probe = physical_->track(kProbeCylinder, 0);
        if (probe == nullptr && !physical_->notReady().empty()) {
            return false;
        }
        if (probe != nullptr) {
            looked.tracks.push_back(*probe);
        }
        decision_ = decideStepping(looked, choice_, -1, false);
    } else {
        SectorMap looked;
        for (uint8_t cylinder = kFirstLookedAt; cylinder <= kLastLookedAt; ++cylinder) {
            for (uint8_t head = 0; head < 2; ++head) {
                if (const Track* track = physical_->track(cylinder, head)) {
                    looked.tracks.push_back(*track);
                }
            }
        }
        decision_ = decideStepping(looked, choice_);
        if (decision_.doubleStep) {
            // The reason names the highest place with IDs.
            decision_ = decideStepping(looked, choice_, highestWithIds(*physical_));
        }
    }
    settled_ = true;
    return true;
}

uint8_t SteppedTracks::physicalOf(uint8_t cylinder) const {
    return static_cast<uint8_t>(decision_.doubleStep ? 2 * cylinder : cylinder);
}

const Track* SteppedTracks::track(uint8_t cylinder, uint8_t head) const {
    if (!settle()) {
        return nullptr;
    }
    if (!decision_.doubleStep) {
        return physical_->track(cylinder, head);
    }
    if (2u * cylinder > UINT8_MAX || head > 1) {
        return nullptr;
    }
    const std::size_t at = std::size_t{cylinder} * 2 + head;
    if (at < renumbered_.size() && renumbered_[at] != nullptr) {
        return renumbered_[at].get();
    }
    const Track* found = physical_->track(physicalOf(cylinder), head);
    if (found == nullptr) {
        return nullptr;
    }
    if (at >= renumbered_.size()) {
        renumbered_.resize(at + 1);
    }
    renumbered_[at] = std::make_unique<Track>(*found);
    renumbered_[at]->cylinder = cylinder;
    return renumbered_[at].get();
}

void SteppedTracks::readFailed(uint8_t cylinder, uint8_t head) const {
    if (!settled_) {
        return;
    }
    physical_->readFailed(physicalOf(cylinder), head);
    const std::size_t at = std::size_t{cylinder} * 2 + head;
    if (at < renumbered_.size()) {
        renumbered_[at].reset();
    }
}

unsigned SteppedTracks::cylinders() const {
    if (cylinders_ != 0) {
        return cylinders_;
    }
    const unsigned physical = physical_->cylinders();
    return decision_.doubleStep ? (physical + 1) / 2 : physical;
}
