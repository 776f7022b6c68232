// SuperCard Pro files: what the writer puts in comes back; the table's
// layouts; the checksum; every malformed header, table and track refused
// with its place.
#include "image/flux/scp_file.h"

#include <gtest/gtest.h>

#include "tests/support/flux_file_tracks.h"
#include "tools/flux/flux_writer.h"

namespace {

FluxTrack trackAt(unsigned cylinder, unsigned head) {
    FluxTrack flux;
    flux.cylinder = cylinder;
    flux.head = head;
    flux.tickNs = 25;
    // An entry in the file is 16 bits, and a zero entry adds 65,536 to the next. So 0x10001 is
    // written as 0, 1 and 0x20007 as 0, 0, 7, and the reader has to join them again.
    flux.intervals = {160, 240, 320, 0x10001, 0x12345, 160, 0x20007, 160};
    // Two revolutions of unequal length, intervals 0 to 2 and 3 to 7. The last index equals the
    // count of intervals.
    flux.indexes = {0, 3, 8};
    return flux;
}

// Little-endian. The bytes are replaced in place and at() throws past the end, so a wrong offset
// fails the test instead of writing outside the file.
void set32(std::vector<uint8_t>& file, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The top byte is widened before its shift, since a value of 0x80 or more moved up 24 bits does
// not fit an int.
uint32_t get32(const std::vector<uint8_t>& file, std::size_t at) {
    return file.at(at) | file.at(at + 1) << 8 | file.at(at + 2) << 16 |
           static_cast<uint32_t>(file.at(at + 3)) << 24;
}

// Puts the checksum right after a change.
void resum(std::vector<uint8_t>& file) {
    // The sum covers each byte from 0x10 to the end and wraps at 32 bits. It is stored at 12,
    // outside that range, so storing it does not alter it. Call this after the last change to the
    // file.
    uint32_t sum = 0;
    for (std::size_t i = 0x10; i < file.size(); ++i) {
        sum += file[i];
    }
    set32(file, 12, sum);
}

bool openAndReadAll(const std::vector<uint8_t>& file, const ScpOptions& options,
                    std::vector<FluxTrack>& tracks, std::string& error) {
    MemorySource source(file);
    ScpFile scp;
    // Opening checks the header and must succeed before tracks are read. The error comes from
    // whichever step failed first.
    return scp.open(source, options, error) && readEveryTrack(scp, source, tracks, error);
}

TEST(ScpFile, WhatTheWriterPutsInComesBack) {
    // A track's table entry is cylinder * 2 + head, so these fill entries 0, 1 and 11. The empty
    // entries between them must not come back as tracks.
    const std::vector<FluxTrack> written = {trackAt(0, 0), trackAt(0, 1), trackAt(5, 1)};
    std::vector<FluxTrack> read;
    std::string error;
    ASSERT_TRUE(openAndReadAll(writeScp(written), {}, read, error)) << error;
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].cylinder, written[i].cylinder);
        EXPECT_EQ(read[i].head, written[i].head);
        EXPECT_EQ(read[i].intervals, written[i].intervals);
        EXPECT_EQ(read[i].indexes, written[i].indexes);
        EXPECT_EQ(read[i].tickNs, 25);
    }
}

TEST(ScpFile, OneSidedLayouts) {
    // Side 0 only in the usual numbering: every other table entry is zero.
    const std::vector<FluxTrack> written = {trackAt(0, 0), trackAt(1, 0), trackAt(2, 0)};
    std::vector<uint8_t> file = writeScp(written);
    file[10] = 1;  // heads: side 0 only
    resum(file);
    std::vector<FluxTrack> read;
    std::string error;
    ASSERT_TRUE(openAndReadAll(file, {}, read, error)) << error;
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[2].cylinder, 2u);
    EXPECT_EQ(read[2].head, 0u);

    // Older writers: the same tracks in consecutive entries 0, 1, 2.
    std::vector<uint8_t> legacy = file;
    // Entry n of the table is at 0x10 + 4 * n. Cylinders 1 and 2 on side 0 are entries 2 and 4 in
    // the usual numbering, and move to 1 and 2 here.
    const uint32_t second = get32(file, 0x10 + 4 * 2);
    const uint32_t third = get32(file, 0x10 + 4 * 4);
    set32(legacy, 0x10 + 4 * 1, second);
    set32(legacy, 0x10 + 4 * 2, third);
    // Without clearing entry 4 the third track would be listed twice.
    set32(legacy, 0x10 + 4 * 4, 0);
    // The number is the fourth byte of a track header, after the letters TRK. A header that
    // disagrees with its entry is refused, so both have to change with the move.
    legacy[second + 3] = 1;  // each header carries its entry's number
    legacy[third + 3] = 2;
    resum(legacy);
    read.clear();
    ASSERT_TRUE(openAndReadAll(legacy, {}, read, error)) << error;
    ASSERT_EQ(read.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].cylinder, i);
        EXPECT_EQ(read[i].head, 0u);
    }
}

TEST(ScpFile, Checksum) {
    std::vector<uint8_t> file = writeScp({trackAt(0, 0)});
    // The footer takes the last 48 bytes, so 60 from the end is just ahead of it.
    file[file.size() - 60] ^= 0x01;  // a byte of the flux
    std::vector<FluxTrack> read;
    std::string error;
    EXPECT_FALSE(openAndReadAll(file, {}, read, error));
    EXPECT_NE(error.find("checksum"), std::string::npos) << error;
    EXPECT_NE(error.find("--ignore-checksum"), std::string::npos) << error;
    ScpOptions ignore;
    ignore.ignoreChecksum = true;
    // With the sum ignored the changed flux byte is still a valid entry, so the track reads.
    EXPECT_TRUE(openAndReadAll(file, ignore, read, error)) << error;

    // An image meant for writing back carries no checksum.
    std::vector<uint8_t> unsummed = writeScp({trackAt(0, 0)});
    // Bit 0x10 of the flags byte marks such an image. The sum is then zeroed so that it no longer
    // matches, and the default options must accept it all the same.
    unsummed[8] |= 0x10;
    set32(unsummed, 12, 0);
    EXPECT_TRUE(openAndReadAll(unsummed, {}, read, error)) << error;
}

TEST(ScpFile, MalformedFilesAreRefusedWithThePlace) {
    const std::vector<uint8_t> good = writeScp({trackAt(0, 0), trackAt(1, 1)});
    const uint32_t firstTrack = get32(good, 0x10);
    // Cylinder 1 head 1 is entry 3, at byte 16 + 12 = 28, which is the place the bad offset below
    // is reported at.
    const uint32_t secondTrack = get32(good, 0x10 + 4 * 3);
    struct Case {
        const char* name;
        std::size_t at;
        std::vector<uint8_t> value;  // bytes written at `at`
        const char* place;
        const char* what;
    };
    auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    // A track header is TRK and a number, then 12 bytes for each revolution: its duration, its
    // count of entries and the offset of its flux, 32 bits each. So + 4 + 4 is the entry count of
    // revolution 1 and + 4 + 8 its flux offset.
    const Case cases[] = {
        {"a revolution count of 255", 5, {255}, "at byte 5:", "255 revolutions"},
        {"no revolutions", 5, {0}, "at byte 5:", "0 revolutions"},
        {"8-bit cells", 9, {8}, "at byte 9:", "8 bits"},
        {"heads value 3", 10, {3}, "at byte 10:", "heads"},
        {"a track offset past the file", 0x10 + 4 * 3, u32(50'000'000),
         "at byte 28:", "past the end of the file"},
        {"a table pointing into the header", 0x10, u32(4), "at byte 16:", "header"},
        {"a track header without TRK", firstTrack, {'X'}, "track 0 (cylinder 0 head 0)", "TRK"},
        {"a track header with another number", secondTrack + 3, {7}, "track 3", "track 7"},
        {"a revolution's flux past the file", firstTrack + 4 + 8, u32(40'000'000), "revolution 1",
         "past the end"},
        {"a revolution with too many entries", secondTrack + 4 + 4, u32(5'000'000), "revolution 1",
         "more than"},
        {"a footer string outside the file", good.size() - 48, u32(40'000'000), "footer string 1",
         "outside the file"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        // The bytes are replaced, not inserted, so the file keeps its length and the other offsets
        // stay right.
        std::copy(c.value.begin(), c.value.end(), file.begin() + std::ptrdiff_t(c.at));
        // With the sum made right, the changed field itself has to cause the refusal. Changes
        // below 0x10 leave the sum as it was.
        resum(file);
        std::vector<FluxTrack> read;
        std::string error;
        EXPECT_FALSE(openAndReadAll(file, {}, read, error)) << c.name;
        EXPECT_NE(error.find(c.place), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << c.name << ": " << error;
    }
}

TEST(ScpFile, EndlessOverflowEntries) {
    // One revolution of 100,000 zero entries: 6.5e9 ticks with no transition.
    std::vector<uint8_t> file = writeScp({trackAt(0, 0)});
    const uint32_t track = get32(file, 0x10);
    std::vector<uint8_t> zeros(200'000, 0);
    // The offset of a revolution's flux counts from its track header. It is taken before the
    // insert, while the file's size is still the place where the zeros will start.
    const uint32_t dataAt = static_cast<uint32_t>(file.size() - track);
    file.insert(file.end(), zeros.begin(), zeros.end());
    // Two bytes an entry makes 100,000 entries fill the 200,000 bytes exactly. The data lies
    // wholly inside the file, so the refusal must come from the length of the interval: at 25 ns a
    // tick, some 164 seconds.
    set32(file, track + 4 + 4, 100'000);
    set32(file, track + 4 + 8, dataAt);
    resum(file);
    std::vector<FluxTrack> read;
    std::string error;
    EXPECT_FALSE(openAndReadAll(file, {}, read, error));
    EXPECT_NE(error.find("longer than a second"), std::string::npos) << error;
    EXPECT_NE(error.find("revolution 1"), std::string::npos) << error;
}

}  // namespace
