// Mounting flux images: a set of KryoFlux stream files (named by its folder,
// by any one of its files, or as a .zip of them), a SuperCard Pro file, a
// FluxEngine .flux file (either form) or an Applesauce .a2r file,
// each track decoded when it is first asked for.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "image/flux/scp_file.h"
#include "image/io/byte_source.h"
#include "image/on_demand_tracks.h"
#include "image/sector_map.h"

inline constexpr const char* kKryoFluxFormat = "KryoFlux stream";
inline constexpr const char* kScpFormat = "SuperCard Pro";
inline constexpr const char* kFluxEngineFormat = "FluxEngine flux";
inline constexpr const char* kA2rFormat = "Applesauce A2R";
// How the files of each are named.
inline constexpr const char* kKryoFluxFiles =
    "track00.0.raw and the rest of a set, or a .zip of them";
inline constexpr const char* kScpFiles = ".scp";
inline constexpr const char* kFluxEngineFiles = ".flux";
inline constexpr const char* kA2rFiles = ".a2r";

enum class FluxLoad {
    NotFlux,  // some other kind of file: the sector-image readers try it
    Loaded,
    Unreadable,  // cannot be opened or read
    Damaged,     // a flux image, but malformed: `error` names the place
    Ambiguous,   // a folder or archive of several sets: `error` names them
};

struct FluxLoadOptions {
    bool ignoreChecksum = false;  // --ignore-checksum
};

// Looks at `file` (`path`, opened) and, when it is a flux image, names its
// format and hands each track's flux to `tracks`, to be decoded when the
// track is asked for; the tracks keep `file` (or the folder of a named
// stream file) and read through it. The containers are checked whole here.
// On Unreadable and Damaged `error` says what is wrong, and `tracks` must be
// thrown away.
FluxLoad loadFluxImage(const std::string& path, const std::shared_ptr<const FileSource>& file,
                       const FluxLoadOptions& options, OnDemandTracks& tracks, std::string& format,
                       std::string& error);

// Called with each stream file of a set, in turn; false (with `error`) stops.
using StreamVisitor = std::function<bool(unsigned cylinder, unsigned head,
                                         std::span<const uint8_t> file, std::string& error)>;

// When `path` names a KryoFlux set (its folder, one of its files, or a .zip),
// hands each of its stream files to `use`, one at a time; NotFlux otherwise.
FluxLoad visitStreamSet(const std::string& path, const StreamVisitor& use, std::string& error);

// One KryoFlux stream file of the track at (cylinder, head), decoded.
bool readKryoFluxTrack(std::span<const uint8_t> file, unsigned cylinder, unsigned head,
                       Track& track, std::string& error);
