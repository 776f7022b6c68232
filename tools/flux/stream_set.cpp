// A KryoFlux set's stream files read as flux, one track each.
#include "tools/flux/stream_set.h"

#include "image/flux/kryoflux_stream.h"

// Stamps each stream visitStreamSet hands over with its cylinder and head, then decodes it into a
// FluxTrack; a track is appended only once its stream decodes, so a failed one adds nothing to
// `tracks`.
FluxLoad readStreamSet(const std::string& path, std::vector<FluxTrack>& tracks,
                       std::string& error) {
    return visitStreamSet(
        path,
        [&](unsigned cylinder, unsigned head, std::span<const uint8_t> file, std::string& why) {
            FluxTrack flux;
            flux.cylinder = cylinder;
            flux.head = head;
            if (!readKryoFluxStream(file, flux, why)) {
                return false;
            }
            tracks.push_back(std::move(flux));
            return true;
        },
        error);
}
