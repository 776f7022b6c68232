// Writing FluxEngine .flux files, both forms.
#include "tools/flux/fluxengine_writer.h"

#include <sqlite3.h>
#include <zlib.h>

#include <filesystem>

#include "image/flux/fluxengine_flux.h"
#include "image/flux/scp_writer.h"

namespace {

constexpr uint8_t kPulse = 0x80;
constexpr uint8_t kIndex = 0x40;
constexpr uint32_t kMostTicks = 0x3f;
// The older code: any byte but these two is ticks.
constexpr uint8_t kOlderPulse = 0x80;
constexpr uint8_t kOlderIndex = 0x81;
constexpr uint32_t kOlderMostTicks = 0x7f;

void varint(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void varintField(std::vector<uint8_t>& out, uint32_t number, uint64_t value) {
    varint(out, uint64_t{number} << 3);
    varint(out, value);
}

void bytesField(std::vector<uint8_t>& out, uint32_t number, const std::vector<uint8_t>& bytes) {
    varint(out, uint64_t{number} << 3 | 2);
    varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The reads of a track: from each index pulse to the next.
std::vector<std::pair<std::size_t, std::size_t>> revolutions(const FluxTrack& flux) {
    std::vector<std::size_t> cuts = {0};
    for (const std::size_t index : flux.indexes) {
        if (index > cuts.back() && index <= flux.intervals.size()) {
            cuts.push_back(index);
        }
    }
    if (cuts.back() < flux.intervals.size()) {
        cuts.push_back(flux.intervals.size());
    }
    std::vector<std::pair<std::size_t, std::size_t>> reads;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        reads.push_back({cuts[i], cuts[i + 1]});
    }
    return reads;
}

}  // namespace

std::vector<uint8_t> fluxEngineBytes(const FluxTrack& ticks, std::size_t from, std::size_t to,
                                     bool olderCode) {
    std::vector<uint8_t> out;
    std::size_t nextIndex = 0;
    auto indexesAt = [&](std::size_t position) {
        while (nextIndex < ticks.indexes.size() && ticks.indexes[nextIndex] <= position) {
            if (ticks.indexes[nextIndex] == position) {
                if (olderCode) {
                    out.push_back(kOlderIndex);
                } else if (out.empty()) {
                    out.push_back(kIndex);
                } else {
                    out.back() |= kIndex;
                }
            }
            ++nextIndex;
        }
    };
    for (std::size_t i = from; i < to; ++i) {
        indexesAt(i);
        uint32_t interval = ticks.intervals[i];
        const uint32_t most = olderCode ? kOlderMostTicks : kMostTicks;
        while (interval > most) {
            out.push_back(static_cast<uint8_t>(most));
            interval -= most;
        }
        if (olderCode) {
            out.push_back(static_cast<uint8_t>(interval));
            out.push_back(kOlderPulse);
        } else {
            out.push_back(static_cast<uint8_t>(interval | kPulse));
        }
    }
    indexesAt(to);
    return out;
}

std::vector<uint8_t> writeFluxEngineFile(const std::vector<FluxTrack>& tracks, unsigned version) {
    std::vector<uint8_t> out;
    varintField(out, 1, 0x466c7578);  // the magic number
    varintField(out, 2, version);
    for (const FluxTrack& held : tracks) {
        const FluxTrack flux = resampleFlux(held, kFluxEngineTickNs);
        std::vector<uint8_t> track;
        varintField(track, 1, flux.cylinder);
        varintField(track, 2, flux.head);
        if (version == 1) {
            std::vector<uint8_t> joined;
            for (const auto& [from, to] : revolutions(flux)) {
                if (!joined.empty()) {
                    joined.push_back(0);  // the next read
                }
                const std::vector<uint8_t> read = fluxEngineBytes(flux, from, to);
                joined.insert(joined.end(), read.begin(), read.end());
            }
            bytesField(track, 3, joined);
        } else {
            for (const auto& [from, to] : revolutions(flux)) {
                bytesField(track, 3, fluxEngineBytes(flux, from, to));
            }
        }
        bytesField(out, 3, track);
    }
    return out;
}

bool writeFluxEngineDatabase(const std::string& path, const std::vector<FluxTrack>& tracks,
                             unsigned version, std::string& error) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    const std::string schema =
        "BEGIN;"
        "CREATE TABLE properties (key TEXT UNIQUE NOT NULL PRIMARY KEY, value TEXT);"
        "CREATE TABLE zdata (track INTEGER, side INTEGER, data BLOB, compression INTEGER,"
        " PRIMARY KEY(track, side));"
        "INSERT INTO properties (key, value) VALUES ('version', " +
        std::to_string(version) + ");";
    bool written = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    written = written && sqlite3_prepare_v2(db,
                                            "INSERT INTO zdata (track, side, data, compression)"
                                            " VALUES (?, ?, ?, 1)",
                                            -1, &insert, nullptr) == SQLITE_OK;
    for (const FluxTrack& held : tracks) {
        if (!written) {
            break;
        }
        const FluxTrack flux = resampleFlux(held, kFluxEngineTickNs);
        const std::vector<uint8_t> bytes =
            fluxEngineBytes(flux, 0, flux.intervals.size(), version == 2);
        uLongf size = compressBound(bytes.size());
        std::vector<uint8_t> compressed(size);
        // Any level reads back alike; the quickest keeps the fixtures quick to make.
        written =
            compress2(compressed.data(), &size, bytes.data(), bytes.size(), Z_BEST_SPEED) == Z_OK;
        sqlite3_bind_int(insert, 1, static_cast<int>(flux.cylinder));
        sqlite3_bind_int(insert, 2, static_cast<int>(flux.head));
        sqlite3_bind_blob(insert, 3, compressed.data(), static_cast<int>(size), SQLITE_TRANSIENT);
        written = written && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    written = written && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!written) {
        error = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return written;
}
