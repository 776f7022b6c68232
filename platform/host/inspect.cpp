// `ksconv --inspect IMAGE`: what an image holds, track by track.
#include "platform/host/inspect.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "emulated_pc/sha256.h"
#include "image/device/device_tracks.h"
#include "image/image_file.h"

namespace {

using nlohmann::json;

// Opens one disk image, reads its tracks into a SectorMap and prints that map as text or JSON.
// inspectImage drives the run: it loads the image, reads everything, stops the devices and turns
// away damaged tracks, and only then hands the map to describeText or describeJson, so a refused
// image leaves the output stream untouched. Both descriptions take their totals from coverageOf
// and their sector states from sectorState. The helpers keep no state between calls and do not
// change the map.
std::string_view encodingName(const Track& track) {
    return track.frequencyModulation ? "FM" : "MFM";
}

// "1-9", "101-102, 104-105": sorted numbers as runs.
std::string ranges(const std::set<unsigned>& numbers);

// The cylinders and heads the tracks cover, and whether they hold every
// track of that grid: a capture of only some tracks claims no geometry.
struct Coverage {
    // The highest cylinder number plus one, not a count of the cylinders present.
    unsigned cylinders = 0;
    std::set<unsigned> heads;
    // Holds sets, so two tracks listed for the same place fill one place of the grid.
    std::map<unsigned, std::set<unsigned>> cylindersByHead;
    bool whole = true;
    std::size_t sectors = 0;
};

Coverage coverageOf(const SectorMap& map) {
    Coverage coverage;
    for (const Track& track : map.tracks) {
        coverage.heads.insert(track.head);
        coverage.cylinders = std::max(coverage.cylinders, track.cylinder + 1u);
        coverage.cylindersByHead[track.head].insert(track.cylinder);
        coverage.sectors += track.sectors.size();
    }
    std::size_t present = 0;
    for (const auto& [head, cylinders] : coverage.cylindersByHead) {
        present += cylinders.size();
    }
    // Cylinders count from 0, and each head seen must have all of them. With cylinders 0-39 on
    // head 0 and 0-38 on head 1, present is 79 against 40 * 2 = 80, so the grid is not whole.
    // Cylinders 1-9 on one head fail too, 9 against 10. An empty map compares 0 with 0 and counts
    // as whole.
    coverage.whole = present == std::size_t{coverage.cylinders} * coverage.heads.size();
    return coverage;
}

// "head 0: cylinders 0-1; head 1: cylinder 5".
std::string presentTracks(const Coverage& coverage) {
    std::string text;
    for (const auto& [head, cylinders] : coverage.cylindersByHead) {
        text += (text.empty() ? "head " : "; head ") + std::to_string(head) +
                (cylinders.size() == 1 ? ": cylinder " : ": cylinders ") + ranges(cylinders);
    }
    return text;
}

// Works from the inside out, moving each finished array into its parent instead of copying it. The
// keys revolution, sha256 and data_rate_kbps are left out when there is no value for them, so
// whatever consumes the JSON has to treat them as optional.
json describeJson(const MountedDisk& image, const SectorMap& map) {
    json tracks = json::array();
    for (const Track& track : map.tracks) {
        json sectors = json::array();
        for (const Sector& sector : track.sectors) {
            json entry = {{"cylinder", sector.cylinder},
                          {"head", sector.head},
                          {"sector", sector.sectorId},
                          {"size_code", sector.sizeCode},
                          {"state", sectorState(sector)}};
            if (sector.revolution != 0) {
                entry["revolution"] = sector.revolution;  // flux: the turn its data came from
            }
            // A sector whose data is deleted or in error is hashed too; its state tells how far
            // the hash can be relied on.
            if (sector.hasData && !sector.data.empty()) {
                entry["sha256"] = sha256Hex(sector.data);
            }
            sectors.push_back(std::move(entry));
        }
        json entry = {{"cylinder", track.cylinder},
                      {"head", track.head},
                      {"encoding", encodingName(track)},
                      {"sectors", std::move(sectors)}};
        if (track.foundRateKbps != 0) {
            entry["data_rate_kbps"] = track.foundRateKbps;  // flux: the rate its intervals showed
        }
        tracks.push_back(std::move(entry));
    }
    const Coverage coverage = coverageOf(map);
    json geometry = {{"cylinders", coverage.cylinders},
                     {"heads", coverage.heads.size()},
                     {"tracks", map.tracks.size()},
                     {"sectors", coverage.sectors}};
    if (!coverage.whole) {
        // Only the places present, as pairs.
        json present = json::array();
        for (const Track& track : map.tracks) {
            present.push_back({{"cylinder", track.cylinder}, {"head", track.head}});
        }
        // Replaces the whole object, so a partial geometry has no cylinder or head counts that
        // could be taken for the disk's real size.
        geometry = {{"partial", true},
                    {"present", std::move(present)},
                    {"tracks", map.tracks.size()},
                    {"sectors", coverage.sectors}};
    }
    return {{"path", image.path},
            {"format", image.format},
            {"geometry", std::move(geometry)},
            {"double_step", image.stepping().doubleStep},
            {"double_step_reason", image.stepping().why},
            {"tracks", std::move(tracks)}};
}

// The inner loop moves the same iterator past a run, which is why the outer loop has no step of
// its own. {1, 2, 3, 5} gives first 1 and last 3, then 5 alone: "1-3, 5". This relies on the set
// being sorted and free of duplicates. An empty set gives an empty string.
std::string ranges(const std::set<unsigned>& numbers) {
    std::string text;
    for (auto it = numbers.begin(); it != numbers.end();) {
        const unsigned first = *it;
        unsigned last = first;
        while (++it != numbers.end() && *it == last + 1) {
            last = *it;
        }
        text += (text.empty() ? "" : ", ") + std::to_string(first);
        if (last != first) {
            text += "-" + std::to_string(last);
        }
    }
    return text;
}

std::set<unsigned> idsOf(const Track& track) {
    std::set<unsigned> ids;
    for (const Sector& sector : track.sectors) {
        // A sector without an ID field has no number to offer; IDs that occur twice on a track
        // collapse into one.
        if (sector.hasIdField) {
            ids.insert(sector.sectorId);
        }
    }
    return ids;
}

// IDs this track lacks: holes in its own run of IDs, and IDs every
// neighbouring track with sectors (the one before and the one after) has,
// when its own IDs are all among theirs.
std::set<unsigned> missingIds(const std::vector<Track>& tracks, std::size_t index) {
    const std::set<unsigned> own = idsOf(tracks[index]);
    std::set<unsigned> missing;
    // A track without IDs reports no gap. Without this return, begin() and rbegin() below would be
    // dereferenced on an empty set, and all_of, true for an empty range, would pass the track off
    // as its neighbours' kind.
    if (own.empty()) {
        return missing;
    }
    // The highest ID is known to be present, so the loop stops short of it: {1, 2, 4, 5} yields 3.
    for (unsigned id = *own.begin(); id < *own.rbegin(); ++id) {
        if (own.count(id) == 0) {
            missing.insert(id);
        }
    }
    // Unset means that no neighbour had IDs; an empty set means that two neighbours had none in
    // common.
    std::optional<std::set<unsigned>> shared;
    // The first neighbour with IDs fills shared and the second narrows it to what both have: 1-9
    // before and 1-10 after leave 1-9. A neighbour without IDs is passed over, so that it does not
    // empty the intersection.
    auto neighbour = [&](std::size_t at) {
        const std::set<unsigned> ids = idsOf(tracks[at]);
        if (ids.empty()) {
            return;
        }
        if (!shared) {
            shared = ids;
            return;
        }
        std::set<unsigned> both;
        for (unsigned id : ids) {
            if (shared->count(id) != 0) both.insert(id);
        }
        shared = both;
    };
    // Neighbours go by position in the list, not by cylinder number, so the order of the map's
    // tracks matters. The first and last tracks have one neighbour at most.
    if (index > 0) neighbour(index - 1);
    if (index + 1 < tracks.size()) neighbour(index + 1);
    // Only a track of the same kind as its neighbours (its IDs among theirs)
    // is expected to have all of theirs: a boot track beside data tracks is not.
    const bool sameKind = shared && std::all_of(own.begin(), own.end(), [&](unsigned id) {
                              return shared->count(id) != 0;
                          });
    // With 1-9 shared, a track holding 1-8 has no hole of its own, but gets 9 here. A track
    // holding 1-8 and 20 fails the test and is not measured against its neighbours.
    if (sameKind) {
        for (unsigned id : *shared) {
            if (own.count(id) == 0) missing.insert(id);
        }
    }
    return missing;
}

void describeText(const MountedDisk& image, const SectorMap& map, std::ostream& out) {
    const Coverage coverage = coverageOf(map);
    std::map<unsigned, std::size_t> bySize;
    // The keys are views of the string literals that sectorState returns, so they stay valid
    // without a copy.
    std::map<std::string_view, std::size_t> byState;
    for (const Track& track : map.tracks) {
        for (const Sector& sector : track.sectors) {
            // The length is 128 shifted by the size code, 512 for code 2. The mask keeps the shift
            // within 0 to 7 whatever the image holds, so code 8 counts as 128.
            ++bySize[128u << (sector.sizeCode & 7)];
            ++byState[sectorState(sector)];
        }
    }
    out << "image: " << image.path << "\n";
    out << "format: " << image.format << "\n";
    if (coverage.whole) {
        out << "geometry: " << coverage.cylinders << " cylinders, " << coverage.heads.size()
            << " heads, " << map.tracks.size() << " tracks, " << coverage.sectors << " sectors";
    } else {
        out << "geometry: only some tracks, " << map.tracks.size()
            << (map.tracks.size() == 1 ? " track (" : " tracks (") << presentTracks(coverage)
            << "), " << coverage.sectors << " sectors";
    }
    // The first size follows a colon and later ones a comma; with no sectors at all, the line
    // simply ends after the totals.
    const char* separator = ": ";
    for (const auto& [size, count] : bySize) {
        out << separator << count << " of " << size << " bytes";
        separator = ", ";
    }
    out << "\n";
    out << "double step: " << (image.stepping().doubleStep ? "yes" : "no") << " ("
        << image.stepping().why << ")\n";
    out << "sector states";
    separator = ": ";
    for (const auto& [state, count] : byState) {
        out << separator << count << " " << state;
        separator = ", ";
    }
    out << (byState.empty() ? ": none\n" : "\n");
    out << "tracks (sector IDs as ranges, then only what is not good):\n";
    for (std::size_t index = 0; index < map.tracks.size(); ++index) {
        const Track& track = map.tracks[index];
        out << "cylinder " << unsigned{track.cylinder} << " head " << unsigned{track.head} << " "
            << encodingName(track);
        if (track.foundRateKbps != 0) {
            out << " " << track.foundRateKbps << " kbps";
        }
        out << ": " << track.sectors.size() << (track.sectors.size() == 1 ? " sector" : " sectors");
        std::set<unsigned> sizes;
        std::set<unsigned> idCylinders;
        for (const Sector& sector : track.sectors) {
            sizes.insert(128u << (sector.sizeCode & 7));
            // An ID field may name another cylinder than the one the track lies at. Such numbers
            // are collected here and printed once per track as ranges.
            if (sector.hasIdField && sector.cylinder != track.cylinder) {
                idCylinders.insert(sector.cylinder);
            }
        }
        if (!track.sectors.empty()) {
            out << ", IDs " << ranges(idsOf(track)) << " of ";
            bool first = true;
            for (unsigned size : sizes) {
                out << (first ? "" : "/") << size;
                first = false;
            }
            out << " bytes";
        }
        if (!idCylinders.empty()) {
            out << ", ID cylinder " << ranges(idCylinders);
        }
        for (const Sector& sector : track.sectors) {
            const std::string_view state = sectorState(sector);
            if (state != "good") {
                // Without an ID field there is no number to print, so a question mark stands in
                // its place.
                out << "; " << (sector.hasIdField ? std::to_string(sector.sectorId) : "?") << " "
                    << state;
            }
        }
        const std::set<unsigned> missing = missingIds(map.tracks, index);
        if (!missing.empty()) {
            out << "; GAP: no sector " << ranges(missing);
        }
        out << "\n";
    }
}

}  // namespace

// The first test that matches names the state, so a sector without an ID field is "no_id" whatever
// its other flags say. Missing data counts as "data_error" when the ID field itself was in error,
// and as "no_data" otherwise. The results are literals that callers may keep as views.
std::string_view sectorState(const Sector& sector) {
    if (!sector.hasIdField) {
        return "no_id";
    }
    if (!sector.hasData) {
        return sector.idError ? "data_error" : "no_data";
    }
    if (sector.deleted) {
        return "deleted";
    }
    return sector.dataError ? "data_error" : "good";
}

int inspectImage(const std::string& path, bool asJson, Stepping stepping, std::ostream& out,
                 std::ostream& err, const ImageLoadOptions& loadOptions,
                 const DeviceDiskOptions& device) {
    OpenDevices devices;  // outlives the image read through it
    MountedDisk image;
    std::string message;
    if (devices.openDisk(path, image, message, stepping, loadOptions, device) !=
        LoadStatus::Loaded) {
        err << "ksconv: " << message << "\n";
        return 2;
    }
    // Every track is read here, so a damaged one is named like a refused
    // file, and so is a drive that stopped answering; a drive is stopped at
    // the end, and keeps its flux, also after failing reads.
    std::string notReady;
    const SectorMap map = everyTrack(image.tracks(), DeviceReadOptions{}.rereads, notReady);
    std::string notes;
    // Comes before the checks below, so that their early returns cannot leave a drive running.
    const bool kept = devices.finish("", notes);
    if (!notReady.empty()) {
        err << "ksconv: " << path << ": " << notReady << (notes.empty() ? "" : "; " + notes)
            << "\n";
        return 2;
    }
    // Notes go to the error stream even when all went well, which keeps the description on the
    // output stream free of them.
    if (!notes.empty()) {
        err << "ksconv: " << notes << "\n";
    }
    if (!kept) {
        return 2;
    }
    // One damaged track refuses the whole image, and the first one found is named. This has to
    // precede the output below, because main prints whatever was written there, whatever the
    // status.
    for (const Track& track : map.tracks) {
        if (!track.damage.empty()) {
            err << "ksconv: " << path << ": damaged " << image.format << " image: cylinder "
                << unsigned{track.cylinder} << " head " << unsigned{track.head} << ": "
                << track.damage << "\n";
            return 2;
        }
    }
    if (asJson) {
        out << describeJson(image, map).dump(2) << "\n";
    } else {
        describeText(image, map, out);
    }
    return 0;
}
