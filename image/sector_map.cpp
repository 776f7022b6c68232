// Every track of a source, gathered into one map.
#include "image/sector_map.h"

#include <algorithm>

namespace {

bool hasFailingSector(const Track& track) {
    return track.sectors.empty() ||
           std::any_of(track.sectors.begin(), track.sectors.end(),
                       [](const Sector& s) { return s.dataError || !s.hasData; });
}

}  // namespace

SectorMap everyTrack(const TrackSource& source, unsigned rereads, std::string& notReady) {
    SectorMap map;
    const unsigned cylinders = source.cylinders();
    for (unsigned cylinder = 0; cylinder < cylinders && cylinder <= UINT8_MAX; ++cylinder) {
        for (uint8_t head = 0; head < 2; ++head) {
            const auto c = static_cast<uint8_t>(cylinder);
            const Track* track = source.track(c, head);
            // An image gives the same track again; a drive looks again, also
            // after a capture that failed (one that ended every read fails
            // again at once).
            for (unsigned again = 0;
                 again < rereads &&
                 (track == nullptr || (track->damage.empty() && hasFailingSector(*track)));
                 ++again) {
                if (track != nullptr) {
                    source.readFailed(c, head);
                }
                track = source.track(c, head);
            }
            if (track == nullptr && rereads != 0 && notReady.empty()) {
                notReady = source.notReady();
            }
            if (track != nullptr) {
                map.tracks.push_back(*track);
            }
        }
    }
    return map;
}

SectorMap everyTrack(const TrackSource& source) {
    std::string notReady;
    return everyTrack(source, 0, notReady);
}
