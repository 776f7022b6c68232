// FluxEngine's older SQLite .flux files in the page, which has no SQLite:
// recognised, and refused with what to do instead.
#include "image/flux/fluxengine_database.h"

FluxEngineDatabase::~FluxEngineDatabase() = default;

FluxEngineDatabase::Opened FluxEngineDatabase::open(const std::string&, std::string& error) {
    error =
        "an SQLite database, as older FluxEngine versions saved .flux files: the page cannot "
        "read one; ksconv on Linux can, or FluxEngine's upgrade-flux-file turns it into the "
        "newer form";
    return Opened::Damaged;
}

bool FluxEngineDatabase::readTrack(const Entry&, FluxTrack&, std::string& error) const {
    error = "the page cannot read SQLite databases";
    return false;
}
