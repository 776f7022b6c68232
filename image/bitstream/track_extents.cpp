// The byte ranges a bitstream image's track table hands out.
#include "image/bitstream/track_extents.h"

// Checks each range against the reserved front of the file and then against every range accepted
// so far, recording it only when it is clear of both. A refused claim leaves the list unchanged.
bool TrackExtents::claim(std::size_t begin, std::size_t end, const std::string& place,
                         std::string& error) {
    if (begin >= end) {
        return true;  // an empty track claims nothing
    }
    if (begin < reserved_) {
        error = place + ": its data at offset " + std::to_string(begin) +
                " lies inside the header or the track table";
        return false;
    }
    for (const Extent& other : claimed_) {
        // Ends are exclusive, so [1792, 2048) and [2048, 2304) may touch.
        if (begin < other.end && other.begin < end) {
            error = place + ": its data at offset " + std::to_string(begin) +
                    " overlaps the data of " + other.place;
            return false;
        }
    }
    claimed_.push_back(Extent{begin, end, place});
    return true;
}
