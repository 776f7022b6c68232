// 40-track disks imaged in an 80-track drive.
#include "image/double_step.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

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
    // Without this test an empty count would give index 0 below and pass for ID cylinder 0.
    if (!any) {
        return -1;
    }
    // The first of the largest counts wins, so a tie goes to the lower cylinder: two votes each
    // for 5 and 10 give 5.
    return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

// Each track votes by comparing its usual ID cylinder with its place. Place 0 proves nothing, as 0
// / 2 is also 0, and an even place whose IDs match neither reading, such as place 10 with ID 7,
// counts for neither side.
SteppingDecision decideFromMap(const SectorMap& map, int highestPlace) {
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
    // One halved track is enough, but one contrary track is a veto: places 2 and 4 with IDs 1 and
    // 2 mean double stepping, unless place 6 says 6 or an odd place names something other than its
    // lower neighbour.
    if (halfOnEven > 0 && wholeOnEven == 0 && oddOwn == 0) {
        std::string why = "tracks on even physical cylinders up to " + std::to_string(highest) +
                          " carry ID cylinder = physical / 2, and the odd cylinders are ";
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
    // A map without usable IDs also ends here, so single stepping is the default.
    return {false, "ID cylinders follow the physical cylinders"};
}

}  // namespace

SteppingDecision decideStepping(const SectorMap& map, Stepping choice, int highestPlace) {
    if (choice == Stepping::Automatic) {
        return decideFromMap(map, highestPlace);
    }
    const bool forcedDouble = choice == Stepping::Double;
    SteppingDecision decision{forcedDouble,
                              forcedDouble ? "--double-step was given" : "--single-step was given"};
    const SteppingDecision seen = decideFromMap(map, highestPlace);
    // An image without sectors gives no evidence, yet decideFromMap then answers single; this
    // keeps a forced double from being reported as going against it.
    const bool anySector = std::any_of(map.tracks.begin(), map.tracks.end(),
                                       [](const Track& t) { return !t.sectors.empty(); });
    if (seen.doubleStep != forcedDouble && anySector) {
        decision.againstImage = true;
        decision.why += ", though the image looks " +
                        std::string(seen.doubleStep ? "double" : "single") +
                        "-stepped: " + seen.why;
    }
    return decision;
}

// Run it once for a map: a second pass would halve again, taking place 20 to 10 and then to 5.
void applyDoubleStep(SectorMap& map) {
    std::vector<Track> kept;
    for (Track& track : map.tracks) {
        if (track.cylinder % 2 == 0) {
            track.cylinder = static_cast<uint8_t>(track.cylinder / 2);
            kept.push_back(std::move(track));
        }
    }
    map.tracks = std::move(kept);
}
