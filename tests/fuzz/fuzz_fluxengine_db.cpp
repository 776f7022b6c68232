// Fuzzes FluxEngine's SQLite .flux databases: SQLite opens a database by
// name, so each input is written to a file of this process's own first.
// Then the map is read through the controller.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "image/flux/fluxengine_database.h"
#include "tests/fuzz/flux_file_harness.h"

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
    return fuzz::decodeEveryTrack(
        database.tracks(),
        [&](const FluxEngineDatabase::Entry& entry, FluxTrack& flux, std::string& why) {
            return database.readTrack(entry, flux, why);
        },
        map, error);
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
    fuzz::judgeFluxFile(read, map, error, false);
    return 0;
}
