// `ksconv --inspect IMAGE`: what an image holds, track by track.
#include "platform/host/inspect.h"

#include <nlohmann/json.hpp>
#include <set>

#include "emulated_pc/sha256.h"
#include "image/image_file.h"

namespace {

using nlohmann::json;

std::string_view encodingName(const Track& track) {
    return track.frequencyModulation ? "FM" : "MFM";
}

json describeJson(const LoadedImage& image, const SectorMap& map) {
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
            if (sector.hasData && !sector.data.empty()) {
                entry["sha256"] = sha256Hex(sector.data);
            }
            sectors.push_back(std::move(entry));
        }
        tracks.push_back({{"cylinder", track.cylinder},
                          {"head", track.head},
                          {"encoding", encodingName(track)},
                          {"sectors", std::move(sectors)}});
    }
    return {{"format", image.format},
            {"double_step", image.stepping.doubleStep},
            {"tracks", std::move(tracks)}};
}

void describeText(const LoadedImage& image, const SectorMap& map, std::ostream& out) {
    std::set<unsigned> heads;
    unsigned cylinders = 0;
    std::size_t sectors = 0;
    std::set<unsigned> sizes;
    for (const Track& track : map.tracks) {
        heads.insert(track.head);
        cylinders = std::max(cylinders, track.cylinder + 1u);
        sectors += track.sectors.size();
        for (const Sector& sector : track.sectors) {
            sizes.insert(128u << (sector.sizeCode & 7));
        }
    }
    out << "image: " << image.path << "\n";
    out << "format: " << image.format << "\n";
    out << "geometry: " << cylinders << " cylinders, " << heads.size() << " heads, "
        << map.tracks.size() << " tracks, " << sectors << " sectors";
    if (!sizes.empty()) {
        out << " of";
        bool first = true;
        for (unsigned size : sizes) {
            out << (first ? " " : ", ") << size;
            first = false;
        }
        out << " bytes";
    }
    out << "\n";
    out << "double step: " << (image.stepping.doubleStep ? "yes" : "no") << " ("
        << image.stepping.why << ")\n";
    out << "tracks (each sector as ID cylinder/head/sector/size code, then its state):\n";
    for (const Track& track : map.tracks) {
        out << "cylinder " << unsigned{track.cylinder} << " head " << unsigned{track.head} << " "
            << encodingName(track) << ", " << track.sectors.size()
            << (track.sectors.size() == 1 ? " sector" : " sectors");
        const char* separator = ": ";
        for (const Sector& sector : track.sectors) {
            out << separator << unsigned{sector.cylinder} << "/" << unsigned{sector.head} << "/"
                << unsigned{sector.sectorId} << "/" << unsigned{sector.sizeCode} << " "
                << sectorState(sector);
            separator = ", ";
        }
        out << "\n";
    }
}

}  // namespace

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
    LoadedImage image;
    std::string message;
    if (openDisk(path, image, message, stepping, loadOptions, device) != LoadStatus::Loaded) {
        err << "ksconv: " << message << "\n";
        return 2;
    }
    // Every track is read here, so a damaged one is named like a refused file.
    const SectorMap map = everyTrack(image.tracks());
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
