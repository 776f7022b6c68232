// Every track of an opened flux file (a SuperCard Pro, FluxEngine or
// Applesauce file), read in the file's order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "image/flux/flux_track.h"
#include "image/io/byte_source.h"

template <typename FluxFile>
bool readEveryTrack(const FluxFile& file, const ByteSource& source, std::vector<FluxTrack>& tracks,
                    std::string& error) {
    for (const auto& entry : file.tracks()) {
        FluxTrack track;
        if (!file.readTrack(source, entry, track, error)) {
            return false;
        }
        tracks.push_back(std::move(track));
    }
    return true;
}
