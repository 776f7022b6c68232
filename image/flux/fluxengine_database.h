// FluxEngine's older .flux files: SQLite databases with a table of tracks
// (zdata: track, side, the flux bytes, their compression) and one of
// properties, whose "version" says which flux code the bytes use. Read
// through SQLite, read-only and immutable, as a hostile file: no view,
// trigger or schema function runs, and every blob and row count is capped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/flux/fluxengine_flux.h"

struct sqlite3;

class FluxEngineDatabase {
  public:
    struct Entry {
        unsigned cylinder = 0;
        unsigned head = 0;
    };
    enum class Opened { Opened, NotFluxEngine, Damaged };

    // Whether `start` (the first bytes of a file) opens an SQLite database:
    // "SQLite format 3" and a NUL.
    static constexpr std::size_t kStartBytes = 16;
    static bool recognises(std::span<const uint8_t> start) {
        const std::string_view magic("SQLite format 3", kStartBytes);
        return start.size() >= kStartBytes && std::equal(magic.begin(), magic.end(), start.begin());
    }

    FluxEngineDatabase() = default;
    ~FluxEngineDatabase();
    FluxEngineDatabase(const FluxEngineDatabase&) = delete;
    FluxEngineDatabase& operator=(const FluxEngineDatabase&) = delete;

    // Opens the database at `path` and lists its tracks: NotFluxEngine for a
    // database without FluxEngine's table, Damaged with `error` for one
    // SQLite or ksconv cannot read.
    Opened open(const std::string& path, std::string& error);

    const std::vector<Entry>& tracks() const { return tracks_; }

    // The flux of `entry`.
    bool readTrack(const Entry& entry, FluxTrack& track, std::string& error) const;

  private:
    // The page's file, which refuses every database, uses none of these.
    [[maybe_unused]] sqlite3* db_ = nullptr;
    [[maybe_unused]] mutable int checks_ = 0;  // of the statement running, against runaways
    std::vector<Entry> tracks_;
    [[maybe_unused]] FluxEngineCode code_ = FluxEngineCode::SixBit;
};
