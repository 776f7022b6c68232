// Fuzzes FluxEngine's SQLite .flux databases: SQLite opens a database by
// name, so each input is written to a file of this process's own first.
// Then the map is read through the controller.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "image/flux/flux_decoder.h"
#include "image/flux/fluxengine_database.h"
#include "tests/fuzz/reader_harness.h"

namespace {

bool readDatabase(const std::string& path, SectorMap& map, std::string& error) {
    map = SectorMap{};
    FluxEngineDatabase database;
    const FluxEngineDatabase::Opened opened = database.open(path, error);
    if (opened == FluxEngineDatabase::Opened::NotFluxEngine) {
        error = "not FluxEngine's";
        return false;
    }
    if (opened != FluxEngineDatabase::Opened::Opened) {
        return false;
    }
    FluxTrack flux;
    for (const FluxEngineDatabase::Entry& entry : database.tracks()) {
        Track track;
        if (!database.readTrack(entry, flux, error) || !decodeFluxTrack(flux, track, error)) {
            map = SectorMap{};
            return false;
        }
        map.tracks.push_back(std::move(track));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/ksconv-fuzz-" + std::to_string(getpid()) + ".flux";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SectorMap map;
    std::string error;
    const bool read = readDatabase(path, map, error);
    std::remove(path.c_str());
    if (!read) {
        fuzz::require(map.tracks.empty(), "a refused file left tracks in the map");
        fuzz::require(!error.empty(), "a refusal without a message");
        return 0;
    }
    volatile unsigned sink = fuzz::touchEverySector(map);
    (void)sink;
    fuzz::readThroughController(map);
    return 0;
}
