// FluxEngine .flux files: its flux code (both kinds, with index pulses and
// joined reads) turned into intervals; what the writers put into either form
// of either version comes back; malformed protobuf files and hostile
// databases refused with their place, and a database never written to.
#include "image/flux/fluxengine_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include "image/flux/fluxengine_database.h"
#include "tests/support/files.h"
#include "tests/support/flux_file_tracks.h"
#include "tests/support/scratch_dir.h"
#include "tools/flux/fluxengine_writer.h"

namespace {

// Tests the reading of FluxEngine flux at three levels: the byte code of a single read, the
// protobuf file and the SQLite database. For the last two, tracks from this helper go through the
// project's writer and back through the reader, and expectSameFlux compares the two lists. Damaged
// input is built by hand instead, from protobuf pieces joined as bytes or from SQL run by
// makeDatabase. Those cases check the refusal and a part of its message, so a file refused for
// some other reason fails the test.
FluxTrack trackAt(unsigned cylinder, unsigned head) {
    FluxTrack flux;
    flux.cylinder = cylinder;
    flux.head = head;
    flux.tickNs = kFluxEngineTickNs;
    // Intervals below, at and above the six-bit and seven-bit steps.
    flux.intervals = {24, 63, 64, 127, 128, 300, 24, 36};
    flux.indexes = {0, 3, 8};
    return flux;
}

TEST(FluxEngineFlux, CodesBecomeIntervalsAndPulses) {
    using C = FluxEngineCode;
    // In the six-bit code the top bit is a pulse, 0x40 an index, and the low six bits ticks that
    // add up until a pulse: 0x3f, 0x3f, 0x82 give 63 + 63 + 2 = 128. In the older code 0x80 is a
    // pulse and 0x81 an index, and other bytes are ticks at full value: 0xff, 0x82, 0x80 give 255
    // + 130 = 385. Expected indexes are positions in the interval list, with the start and the end
    // of the read included.
    const struct {
        const char* name;
        C code;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> intervals;
        std::vector<std::size_t> indexes;
    } cases[] = {
        {"ticks carried to the pulse", C::SixBit, {0x85, 0x3f, 0x3f, 0x82}, {5, 128}, {0, 2}},
        {"an index amid an interval", C::SixBit, {0x85, 0x7f, 0x82}, {5, 65}, {0, 1, 2}},
        {"an index with a pulse", C::SixBit, {0x85, 0xc2, 0x83}, {5, 2, 3}, {0, 2, 3}},
        {"two pulses at one moment", C::SixBit, {0x85, 0x80, 0x83}, {5, 3}, {0, 2}},
        {"a zero byte is no time", C::SixBit, {0x85, 0x00, 0x83}, {5, 3}, {0, 2}},
        {"reads joined at a zero byte",
         C::SixBitJoined,
         {0x85, 0x05, 0x00, 0x86},
         {5, 6},
         {0, 1, 2}},
        {"the older code",
         C::Database,
         {0x05, 0x80, 0x7f, 0x02, 0x80, 0x81, 0x03, 0x80},
         {5, 129, 3},
         {0, 2, 3}},
        {"the older code's big byte", C::Database, {0xff, 0x82, 0x80}, {385}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FluxTrack track;
        std::string error;
        // A pulse with no ticks since the last one adds no interval. In the joined code a zero
        // byte also drops the ticks still waiting for a pulse: the 0x05 before it appears in no
        // interval, and the join is marked as an index at position 1.
        ASSERT_TRUE(appendFluxEngineRead(c.bytes, c.code, track, error)) << error;
        EXPECT_EQ(track.intervals, c.intervals);
        EXPECT_EQ(track.indexes, c.indexes);
    }
}

TEST(FluxEngineFlux, AnIntervalOfMoreThanASecondIsRefused) {
    // 12,000,000 ticks are a second: 190,477 bytes of 63 ticks are more.
    const std::vector<uint8_t> bytes(190'477, 0x3f);
    FluxTrack track;
    std::string error;
    // 190,477 * 63 is 12,000,051 ticks, while one byte fewer would give 11,999,988. No byte here
    // has the pulse bit, so the limit has to apply to time still being added up, not just to
    // finished intervals.
    EXPECT_FALSE(appendFluxEngineRead(bytes, FluxEngineCode::SixBit, track, error));
    EXPECT_NE(error.find("longer than a second"), std::string::npos) << error;
}

void expectSameFlux(const std::vector<FluxTrack>& read, const std::vector<FluxTrack>& written) {
    // The sizes are asserted first because the loop indexes both lists by the length of `read`. A
    // failure here ends this helper, not the test that called it.
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].cylinder, written[i].cylinder);
        EXPECT_EQ(read[i].head, written[i].head);
        EXPECT_EQ(read[i].intervals, written[i].intervals);
        EXPECT_EQ(read[i].indexes, written[i].indexes);
        EXPECT_DOUBLE_EQ(read[i].tickNs, kFluxEngineTickNs);
    }
}

// `source` is declared before `flux` and so outlives it, and it is handed over again for reading
// the tracks. If open fails, no track is read and `error` keeps the reason open gave.
bool readFile(const std::vector<uint8_t>& file, std::vector<FluxTrack>& tracks,
              std::string& error) {
    MemorySource source(file);
    FluxEngineFile flux;
    return flux.open(source, error) && readEveryTrack(flux, source, tracks, error);
}

TEST(FluxEngineFile, WhatTheWriterPutsInComesBackInEitherVersion) {
    const std::vector<FluxTrack> written = {trackAt(0, 0), trackAt(0, 1), trackAt(79, 1)};
    // The same three tracks go through both versions. Their intervals lie on both sides of what
    // one byte can hold, so the writer has to split the long ones and the reader has to add them
    // up again.
    for (const unsigned version : {1u, 2u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> file = writeFluxEngineFile(written, version);
        EXPECT_TRUE(FluxEngineFile::recognises(file));
        std::vector<FluxTrack> read;
        std::string error;
        ASSERT_TRUE(readFile(file, read, error)) << error;
        expectSameFlux(read, written);
    }
}

// Protobuf pieces for hand-made files.
void varint(std::vector<uint8_t>& out, uint64_t value) {
    // A varint carries seven bits a byte, lowest first, with the top bit set on every byte but the
    // last. 300 becomes 0xac, 0x02: the cast keeps the low eight bits with the top one set, and
    // 300 >> 7 leaves 2.
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// The key is the field number shifted left by three, which leaves wire type 0, a varint, in the
// low bits: field(1, 3) gives 0x08, 0x03.
std::vector<uint8_t> field(uint32_t number, uint64_t value) {
    std::vector<uint8_t> out;
    varint(out, uint64_t{number} << 3);
    varint(out, value);
    return out;
}

// Wire type 2 announces a length and then that many bytes. The stated length is a separate
// argument so that a case can claim more than is there, such as 900 for a track of nine bytes.
std::vector<uint8_t> bytesField(uint32_t number, const std::vector<uint8_t>& bytes,
                                uint64_t statedLength) {
    std::vector<uint8_t> out;
    varint(out, uint64_t{number} << 3 | 2);
    varint(out, statedLength);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<uint8_t> bytesField(uint32_t number, const std::vector<uint8_t>& bytes) {
    return bytesField(number, bytes, bytes.size());
}

// The fields of a protobuf message follow each other with nothing between them, so plain
// concatenation builds one. Wrapping the result in bytesField nests it in an outer message.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(FluxEngineFile, MalformedFilesAreRefusedWithTheirPlace) {
    const std::vector<uint8_t> magic = field(1, 0x466c7578);
    // 0xc5 is a pulse and an index after 5 ticks, 0x85 a pulse alone after 5 ticks.
    const std::vector<uint8_t> read = {0xc5, 0x85, 0xc5};
    const std::vector<uint8_t> track = join({field(1, 3), field(2, 1), bytesField(3, read)});
    std::vector<uint8_t> manyReads = join({field(1, 3)});
    // 33 reads are one more than the 32 named in the expected message.
    for (int i = 0; i < 33; ++i) {
        manyReads = join({manyReads, bytesField(3, read)});
    }
    // The byte 0x1b is field 3 with wire type 3, as 3 << 3 | 3 is 27. Eleven bytes of 0xff do not
    // end within the ten that a 64-bit varint can take. UINT64_MAX has the bits of -1 and must be
    // reported as head -1.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {"version 3", join({magic, field(2, 3), bytesField(3, track)}), "version 3"},
        {"another magic number first", join({field(1, 7), bytesField(3, track)}), "magic"},
        {"no track", join({magic, field(2, 2)}), "no track"},
        {"a track's length past the file", join({magic, field(2, 2), bytesField(3, track, 900)}),
         "more than its message has left"},
        {"a read's length past its track",
         join({magic, bytesField(3, join({field(1, 0), bytesField(3, read, 40)}))}),
         "more than its message has left"},
        {"a group", join({magic, std::vector<uint8_t>{0x1b}}), "wire type 3"},
        {"a number of eleven bytes", join({magic, std::vector<uint8_t>(11, 0xff)}), "64 bits"},
        {"cylinder 200", join({magic, bytesField(3, join({field(1, 200), bytesField(3, read)}))}),
         "cylinder 200"},
        {"a negative head",
         join({magic, bytesField(3, join({field(2, UINT64_MAX), bytesField(3, read)}))}),
         "head -1"},
        {"33 reads of a track", join({magic, bytesField(3, manyReads)}), "more than 32 reads"},
        {"a track that is a number", join({magic, field(3, 5)}), "not a message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FluxTrack> tracks;
        std::string error;
        EXPECT_FALSE(readFile(c.file, tracks, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The same track well formed reads.
    std::vector<FluxTrack> tracks;
    std::string error;
    ASSERT_TRUE(readFile(join({magic, field(2, 2), bytesField(3, track)}), tracks, error)) << error;
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].cylinder, 3u);
    EXPECT_EQ(tracks[0].head, 1u);
    EXPECT_EQ(tracks[0].intervals, (std::vector<uint32_t>{5, 5, 5}));
    // Position 0 is the start, 1 follows the first 0xc5 and 3 the last. That last index falls on
    // the end of the read, so 3 is listed once, not twice.
    EXPECT_EQ(tracks[0].indexes, (std::vector<std::size_t>{0, 1, 3}));
}

// A database made by hand with `sql`.
void makeDatabase(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // SQLite's message is copied before it is freed, and the database is closed before the status
    // is asserted, so a failing statement leaves neither behind.
    const std::string error = message == nullptr ? "" : message;
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(status, SQLITE_OK) << error;
}

// Opening and reading give one result: a track that readTrack rejects counts as Damaged, as a
// database that open rejects can. The cases need not know which step finds the damage. Tracks read
// before a failure stay in `tracks`.
FluxEngineDatabase::Opened readDatabase(const std::string& path, std::vector<FluxTrack>& tracks,
                                        std::string& error) {
    FluxEngineDatabase database;
    const FluxEngineDatabase::Opened opened = database.open(path, error);
    if (opened != FluxEngineDatabase::Opened::Opened) {
        return opened;
    }
    for (const FluxEngineDatabase::Entry& entry : database.tracks()) {
        FluxTrack track;
        if (!database.readTrack(entry, track, error)) {
            return FluxEngineDatabase::Opened::Damaged;
        }
        tracks.push_back(std::move(track));
    }
    return opened;
}

// The characters ?, #, % and & in the file's name have a meaning in a URI, so a path put into one
// without escaping would name another file. The state of the file and its folder is recorded
// before the read and compared after it.
TEST(FluxEngineDatabase, WhatTheWriterPutsInComesBackUnwritten) {
    const std::vector<FluxTrack> written = {trackAt(0, 0), trackAt(0, 1), trackAt(79, 1)};
    ScratchDir dir;
    for (const unsigned version : {2u, 3u}) {
        SCOPED_TRACE(version);
        // A name that is no plain URI.
        const std::string path = dir / ("disk v" + std::to_string(version) + " ?#%&.flux");
        std::string error;
        ASSERT_TRUE(writeFluxEngineDatabase(path, written, version, error)) << error;
        const std::vector<uint8_t> before = readFileBytes(path);
        EXPECT_TRUE(FluxEngineDatabase::recognises(before));
        struct stat made {};
        ASSERT_EQ(stat(path.c_str(), &made), 0);
        // Changing the mode leaves the modification time alone, so the stat taken just before
        // still serves for the comparison.
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        const std::vector<std::string> names = dir.names();

        std::vector<FluxTrack> read;
        ASSERT_EQ(readDatabase(path, read, error), FluxEngineDatabase::Opened::Opened) << error;
        expectSameFlux(read, written);
        // Nothing written, nothing made beside it (no journal, no lock).
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(readFileBytes(path), before);
        // Equal bytes would not show a write that put back the same contents, so the modification
        // time is compared too, down to the nanosecond.
        EXPECT_EQ(after.st_mtim.tv_sec, made.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
        EXPECT_EQ(dir.names(), names);
    }
}

// 17 MiB of the single byte 0x85 deflate to a small fraction of that, which keeps the SQL short
// while the blob inflates past the limit. The result is hex digits for an SQL X'...' literal.
std::string zlibBomb() {
    const std::vector<uint8_t> zeros(17u << 20, 0x85);
    // `size` goes into compress as the room available and comes back as the packed length, so the
    // loop below takes only the bytes in use.
    uLongf size = compressBound(zeros.size());
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, zeros.data(), zeros.size());
    std::string hex;
    for (uLongf i = 0; i < size; ++i) {
        // Room for two hex digits and the ending null.
        char two[3];
        std::snprintf(two, sizeof two, "%02X", packed[i]);
        hex += two;
    }
    return hex;
}

TEST(FluxEngineDatabase, HostileDatabasesAreRefused) {
    const std::string properties =
        "CREATE TABLE properties (key TEXT, value TEXT);"
        "INSERT INTO properties VALUES ('version', '3');";
    const std::string table =
        "CREATE TABLE zdata (track INTEGER, side INTEGER, data BLOB, compression INTEGER);";
    // The recursion adds rows while i is below 700, so it yields 1 to 700, over the 688 in the
    // expected message. The rows share one cylinder and side, so the count is of rows, not of
    // distinct places.
    std::string manyRows = properties + table +
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                           "SELECT i + 1 FROM n WHERE i < 700) "
                           "INSERT INTO zdata SELECT 0, 0, X'85', 0 FROM n;";
    using O = FluxEngineDatabase::Opened;
    // Compression 0 goes with flux stored as it is, 1 with zlib data. The endless view takes the
    // name zdata, so a plain walk through its rows would never finish: that case passes only if
    // the reader gives up by itself.
    const struct {
        const char* name;
        std::string sql;
        O expected;
        const char* message;
    } cases[] = {
        {"another program's database", "CREATE TABLE notes (text TEXT);", O::NotFluxEngine, ""},
        {"no version", table + "INSERT INTO zdata VALUES (0, 0, X'85', 0);", O::Damaged,
         "version 0"},
        {"version 9",
         "CREATE TABLE properties (key TEXT, value TEXT);"
         "INSERT INTO properties VALUES ('version', '9');" +
             table + "INSERT INTO zdata VALUES (0, 0, X'85', 0);",
         O::Damaged, "version 9"},
        {"a view that never ends",
         properties +
             "CREATE VIEW zdata AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
             "n) SELECT 0 AS track, 0 AS side, X'85' AS data, 0 AS compression FROM n;",
         O::Damaged, "cannot be read"},
        {"700 rows", manyRows, O::Damaged, "more than 688 tracks"},
        {"cylinder 90", properties + table + "INSERT INTO zdata VALUES (90, 0, X'85', 0);",
         O::Damaged, "cylinder 90"},
        {"a text cylinder", properties + table + "INSERT INTO zdata VALUES ('x', 0, X'85', 0);",
         O::Damaged, "not a number"},
        {"compression 7", properties + table + "INSERT INTO zdata VALUES (0, 0, X'85', 7);",
         O::Damaged, "compression 7"},
        {"no tracks", properties + table, O::Damaged, "no track"},
        {"flux inflating past any track's",
         properties + table + "INSERT INTO zdata VALUES (0, 0, X'" + zlibBomb() + "', 1);",
         O::Damaged, "inflates to more than"},
        {"damaged compressed flux",
         properties + table + "INSERT INTO zdata VALUES (0, 0, X'789C0102', 1);", O::Damaged,
         "damaged or cut short"},
    };
    ScratchDir dir;
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case gives it an empty database. In one left by an earlier case,
        // CREATE TABLE would fail on a table already there.
        const std::string path = dir / ("hostile" + std::to_string(++number) + ".flux");
        makeDatabase(path, c.sql);
        std::vector<FluxTrack> tracks;
        std::string error;
        EXPECT_EQ(readDatabase(path, tracks, error), c.expected);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // A file cut short is refused by SQLite.
    const std::string whole = dir / "whole.flux";
    std::string error;
    ASSERT_TRUE(writeFluxEngineDatabase(whole, {trackAt(0, 0), trackAt(1, 0)}, 3, error)) << error;
    std::vector<uint8_t> bytes = readFileBytes(whole);
    // The first half keeps the start of the file, so the damage lies in what is missing, not in
    // how the file begins.
    bytes.resize(bytes.size() / 2);
    const std::string cut = dir / "cut.flux";
    writeFileBytes(cut, bytes);
    std::vector<FluxTrack> tracks;
    EXPECT_EQ(readDatabase(cut, tracks, error), O::Damaged);
    // No wording is expected here, only that some reason is given.
    EXPECT_FALSE(error.empty());
}

}  // namespace
