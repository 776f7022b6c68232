// FluxEngine's older .flux files, through SQLite.
#include "image/flux/fluxengine_database.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace {

// Versions of the database: 2 has the older flux code, 3 the six-bit one.
constexpr long kOlderCodeVersion = 2;
constexpr long kSixBitVersion = 3;

// Compression of a track's blob.
constexpr int kUncompressed = 0;
constexpr int kZlib = 1;

// Virtual-machine steps between checks, and the checks allowed to one
// statement: far beyond what listing or reading a track takes, so that no
// database can keep ksconv busy for long.
constexpr int kStepsPerCheck = 10'000;
// Ten thousand checks, one every 10,000 steps, come to about 100 million virtual-machine steps
// before stopRunaway() gives up on a statement.
constexpr int kChecksAllowed = 10'000;

// "file:" URI for `path`, every byte but the plainest written as %XX, so
// that no '?' or '#' in a name is taken for part of the URI.
std::string uriOf(const std::string& path) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        // A plain char may be signed: the byte 0xC3 would then reach the format as a negative int
        // and print as FFFFFFC3 instead of C3.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '_' || c == '-') {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    // Read-only, and immutable: no lock, no journal, nothing written.
    return uri + "?mode=ro&immutable=1";
}

// A nonzero result makes SQLite interrupt the running statement, whose step() then reports an
// error. The count runs on from one statement to the next until a caller puts it back to 0.
int stopRunaway(void* checks) {
    return ++*static_cast<int*>(checks) > kChecksAllowed ? 1 : 0;
}

// One prepared statement, finalized when it goes.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // When this fails `statement_` stays null, which sqlite3_finalize() accepts, so the
        // destructor needs no test. The status is kept for prepared(), which has to be asked
        // before the first step().
        status_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool prepared(std::string& error) const {
        if (status_ != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
        }
        return status_ == SQLITE_OK;
    }
    // SQLITE_ROW, SQLITE_DONE or an error, whose text `error` then holds.
    int step(std::string& error) {
        const int status = sqlite3_step(statement_);
        if (status != SQLITE_ROW && status != SQLITE_DONE) {
            // Copied at once, since SQLite's own text may change with the next call on the
            // connection.
            error = sqlite3_errmsg(db_);
        }
        return status;
    }
    sqlite3_stmt* get() { return statement_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int status_ = SQLITE_OK;
};

// Asked before a value is fetched, because sqlite3_column_int64() converts whatever it finds: NULL
// or the text "abc" would come back as 0 and pass for cylinder 0.
bool isInteger(sqlite3_stmt* statement, int column) {
    return sqlite3_column_type(statement, column) == SQLITE_INTEGER;
}

// Inflates a zlib stream of at most `cap` bytes, the output grown as it
// fills rather than held at the cap from the start.
bool inflateCapped(std::span<const uint8_t> compressed, std::size_t cap, std::vector<uint8_t>& out,
                   std::string& error) {
    constexpr std::size_t kFirstRoom = 256 * 1024;
    // The room starts at four times the input but no less than 256 KiB: a blob of 10,000 bytes
    // starts with 262,144, one of 100,000 with 400,000. The limit is cap + 1, not cap, so that a
    // stream of exactly `cap` bytes can be told from a longer one.
    out.resize(std::min(cap + 1, std::max(kFirstRoom, 4 * compressed.size())));
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        error = "the decompressor cannot start";
        return false;
    }
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::size_t produced = 0;
    int status = Z_OK;
    // Runs until inflate() reports something other than progress: Z_STREAM_END for a whole stream,
    // Z_BUF_ERROR when the input ran out before its end, or an error for damaged data.
    while (status == Z_OK) {
        if (produced == out.size()) {
            if (out.size() > cap) {
                break;  // one byte past the cap: too much
            }
            // Doubling ends one byte past the cap: with a cap of 16 MiB, a full buffer of
            // 16,777,216 bytes grows to 16,777,217 and no further.
            out.resize(std::min(cap + 1, 2 * out.size()));
        }
        // Set again each round, since the resize may have moved the buffer.
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
    }
    inflateEnd(&stream);
    out.resize(produced);
    // Tested before the status, because a stream stopped at the cap leaves Z_OK behind and would
    // otherwise be reported as damaged.
    if (produced > cap) {
        error = "its flux inflates to more than " + std::to_string(cap) + " bytes";
        return false;
    }
    // zlib gives Z_STREAM_END only once the checksum at the end of the stream has matched, so
    // wrong bytes are caught here as well as missing ones.
    if (status != Z_STREAM_END) {
        error = "its compressed flux is damaged or cut short";
        return false;
    }
    return true;
}

}  // namespace

FluxEngineDatabase::~FluxEngineDatabase() {
    // Closing a null handle does nothing, so an object that was never opened needs no special
    // case.
    sqlite3_close(db_);
}

FluxEngineDatabase::Opened FluxEngineDatabase::open(const std::string& path, std::string& error) {
    tracks_.clear();
    const int opened =
        sqlite3_open_v2(uriOf(path).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite usually hands back a handle even when opening fails. It stays in `db_`, gives the
    // error text here and is closed by the destructor; only without a handle does the text come
    // from the bare code.
    if (opened != SQLITE_OK) {
        error = std::string("SQLite cannot open it: ") +
                (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(opened));
        return Opened::Damaged;
    }
    // A hostile database: nothing of its schema runs, no blob is larger than
    // a track's flux, and no statement runs away.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // A longer string or blob makes the statement fail. This also bounds the compressed input that
    // readTrack() passes to inflateCapped(), so its length fits zlib's counters.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(flux_limits::kMaxReadBytes));
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    // SQLite keeps the address of `checks_`, so the object must stay where it is while the
    // database is open; the deleted copy operations see to that.
    sqlite3_progress_handler(db_, kStepsPerCheck, stopRunaway, &checks_);

    checks_ = 0;
    std::string why;
    {
        // SQLite puts off reading the file until a statement needs it, so a damaged header shows
        // up here and not at the open above. Only the name is matched: a view called zdata gets
        // past this query, but the row query below then fails because views are off.
        Statement table(db_, "SELECT type FROM sqlite_master WHERE name = 'zdata'");
        if (!table.prepared(why)) {
            error = "SQLite cannot read it: " + why;
            return Opened::Damaged;
        }
        const int status = table.step(why);
        if (status == SQLITE_DONE) {
            return Opened::NotFluxEngine;
        }
        if (status != SQLITE_ROW) {
            error = "SQLite cannot read it: " + why;
            return Opened::Damaged;
        }
    }
    // Stays 0 when the properties table or its version row is missing or unreadable, and a text
    // that is no number also casts to 0. The check below refuses 0, so these cases need no error
    // path of their own.
    long version = 0;
    {
        // FluxEngine stores the number in a text column, so as text.
        Statement property(db_,
                           "SELECT CAST(value AS INTEGER) FROM properties WHERE key = 'version'");
        if (property.prepared(why) && property.step(why) == SQLITE_ROW) {
            version = static_cast<long>(sqlite3_column_int64(property.get(), 0));
        }
    }
    if (version != kOlderCodeVersion && version != kSixBitVersion) {
        error = "a version " + std::to_string(version) +
                " FluxEngine database; ksconv reads versions 2 and 3 (FluxEngine's "
                "upgrade-flux-file reads older ones)";
        return Opened::Damaged;
    }
    code_ = version == kOlderCodeVersion ? FluxEngineCode::Database : FluxEngineCode::SixBit;

    // The row query gets a full allowance of its own; the two queries before it shared one.
    checks_ = 0;
    Statement rows(db_, "SELECT track, side, compression FROM zdata ORDER BY track, side");
    if (!rows.prepared(why)) {
        error = "its track table cannot be read: " + why;
        return Opened::Damaged;
    }
    int status = SQLITE_ROW;
    // The loop ends on SQLITE_DONE or on an error alike; the test after it tells a complete list
    // from one that broke off.
    while ((status = rows.step(why)) == SQLITE_ROW) {
        sqlite3_stmt* row = rows.get();
        if (!isInteger(row, 0) || !isInteger(row, 1) || !isInteger(row, 2)) {
            error = "row " + std::to_string(tracks_.size() + 1) +
                    " of the track table: a track, side or compression that is not a number";
            return Opened::Damaged;
        }
        // Kept at 64 bits until the range is checked: 4294967297 narrowed to unsigned first would
        // pass for cylinder 1.
        const sqlite3_int64 cylinder = sqlite3_column_int64(row, 0);
        const sqlite3_int64 head = sqlite3_column_int64(row, 1);
        const sqlite3_int64 compression = sqlite3_column_int64(row, 2);
        if (cylinder < 0 || cylinder > flux_limits::kMaxCylinder || head < 0 || head > 1) {
            error = "a track at cylinder " + std::to_string(cylinder) + " head " +
                    std::to_string(head) + ", beyond any drive's reach (cylinders 0 to " +
                    std::to_string(flux_limits::kMaxCylinder) + ", heads 0 and 1)";
            return Opened::Damaged;
        }
        if (compression != kUncompressed && compression != kZlib) {
            error = "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head) +
                    ": compression " + std::to_string(compression) + " (0 none, 1 zlib)";
            return Opened::Damaged;
        }
        // The limit is 4 * 2 * 86 = 688, so the 689th row is refused.
        if (tracks_.size() >= flux_limits::kMaxTracks) {
            error = "more than " + std::to_string(flux_limits::kMaxTracks) + " tracks";
            return Opened::Damaged;
        }
        tracks_.push_back({static_cast<unsigned>(cylinder), static_cast<unsigned>(head)});
    }
    if (status != SQLITE_DONE) {
        error = "its track table cannot be read: " + why;
        return Opened::Damaged;
    }
    if (tracks_.empty()) {
        error = "the database holds no track";
        return Opened::Damaged;
    }
    return Opened::Opened;
}

bool FluxEngineDatabase::readTrack(const Entry& entry, FluxTrack& track, std::string& error) const {
    track = FluxTrack{};
    track.cylinder = entry.cylinder;
    track.head = entry.head;
    track.tickNs = kFluxEngineTickNs;
    const std::string place =
        "cylinder " + std::to_string(entry.cylinder) + " head " + std::to_string(entry.head) + ": ";
    // The count is mutable so that this const method can give each track a fresh allowance.
    checks_ = 0;
    Statement read(db_, "SELECT data, compression FROM zdata WHERE track = ? AND side = ?");
    std::string why;
    if (!read.prepared(why)) {
        error = place + "the track cannot be read: " + why;
        return false;
    }
    // Parameters are numbered from 1, unlike the result columns, which start at 0. The casts lose
    // nothing for an entry from tracks(), which open() has held to 0 to 85 and 0 to 1.
    sqlite3_bind_int(read.get(), 1, static_cast<int>(entry.cylinder));
    sqlite3_bind_int(read.get(), 2, static_cast<int>(entry.head));
    if (read.step(why) != SQLITE_ROW) {
        // step() fills `why` only on an error, so an empty one means that no row matched.
        error = place + "the track cannot be read: " + (why.empty() ? "it is gone" : why);
        return false;
    }
    const int bytes = sqlite3_column_bytes(read.get(), 0);
    // The bytes belong to the statement and last only until it is stepped again or finalized, so
    // `read` must outlive each use of `stored`.
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(read.get(), 0));
    // A NULL or empty blob gives a null pointer and so an empty span. Uncompressed, that is a
    // track with no intervals and a single index pulse at 0; marked as zlib, it fails as cut
    // short.
    const std::span<const uint8_t> stored(blob,
                                          blob == nullptr ? 0 : static_cast<std::size_t>(bytes));
    // Declared outside the branch because `flux` may point into it until the decoding below is
    // done.
    std::vector<uint8_t> inflated;
    std::span<const uint8_t> flux = stored;
    if (sqlite3_column_int64(read.get(), 1) == kZlib) {
        if (!inflateCapped(stored, flux_limits::kMaxReadBytes, inflated, why)) {
            error = place + why;
            return false;
        }
        flux = inflated;
    }
    if (!appendFluxEngineRead(flux, code_, track, why)) {
        error = place + why;
        return false;
    }
    return true;
}
