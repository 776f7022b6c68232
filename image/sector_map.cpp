// Every track of a source, gathered into one map.
#include "image/sector_map.h"

SectorMap everyTrack(const TrackSource& source) {
    SectorMap map;
    const unsigned cylinders = source.cylinders();
    for (unsigned cylinder = 0; cylinder < cylinders && cylinder <= UINT8_MAX; ++cylinder) {
        for (uint8_t head = 0; head < 2; ++head) {
            if (const Track* track = source.track(static_cast<uint8_t>(cylinder), head)) {
                map.tracks.push_back(*track);
            }
        }
    }
    return map;
}
