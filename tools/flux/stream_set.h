// A KryoFlux set's own flux, track by track: what the tools rewrite in
// another container and the tests compare.
#pragma once

#include <string>
#include <vector>

#include "image/flux/flux_image.h"
#include "image/flux/flux_track.h"

// Every stream file of the set at `path` (its folder, one of its files, or a
// .zip), read into `tracks`; NotFlux when `path` is no set, and on any other
// result but Loaded, `error` says what is wrong.
FluxLoad readStreamSet(const std::string& path, std::vector<FluxTrack>& tracks, std::string& error);
