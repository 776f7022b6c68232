// Applesauce .a2r files: what the writer puts into either version comes
// back; index pulses placed among the intervals, carries, quarter tracks and
// bit captures; malformed chunks and captures refused with their place.
#include "image/flux/a2r_file.h"

#include <gtest/gtest.h>

#include "image/io/byte_writer.h"
#include "tests/support/flux_file_tracks.h"
#include "tools/flux/a2r_writer.h"

namespace {

// Checks .a2r reading in three ways: files from writeA2r must come back unchanged, hand-framed
// version 3 files must give known intervals and index positions, and malformed ones must be
// refused with a fitting message. The builders nest: capture frames one capture, version3 wraps
// captures into a file, and readAll opens it and collects the tracks. The track made here has
// intervals on both sides of 255, the byte value that carries into the next: 600 is 255 + 255 +
// 90. Its last index, 8, equals the interval count and so marks the end.
FluxTrack trackAt(unsigned cylinder, unsigned head) {
    FluxTrack flux;
    flux.cylinder = cylinder;
    flux.head = head;
    flux.tickNs = 125;
    flux.intervals = {16, 254, 255, 256, 600, 16, 24, 32};
    flux.indexes = {0, 3, 8};
    return flux;
}

// Tracks are read only if open succeeds, so a failure there leaves its own message in error. The
// source is declared before a2r and so is destroyed after it.
bool readAll(const std::vector<uint8_t>& file, std::vector<FluxTrack>& tracks, std::string& error) {
    MemorySource source(file);
    A2rFile a2r;
    return a2r.open(source, error) && readEveryTrack(a2r, source, tracks, error);
}

TEST(A2rFile, WhatTheWriterPutsInComesBackInEitherVersion) {
    const std::vector<FluxTrack> written = {trackAt(0, 0), trackAt(0, 1), trackAt(79, 1)};
    for (const unsigned version : {2u, 3u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> file = writeA2r(written, version);
        EXPECT_TRUE(A2rFile::recognises(file));
        std::vector<FluxTrack> read;
        std::string error;
        ASSERT_TRUE(readAll(file, read, error)) << error;
        // Must stop the test on a mismatch, because the loop uses one index for both lists.
        ASSERT_EQ(read.size(), written.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].cylinder, written[i].cylinder);
            EXPECT_EQ(read[i].head, written[i].head);
            EXPECT_EQ(read[i].intervals, written[i].intervals);
            EXPECT_EQ(read[i].indexes, written[i].indexes);
            EXPECT_DOUBLE_EQ(read[i].tickNs, 125);
        }
    }
}

// A version 3 file made by hand: INFO with `diskType`, then one RWCP chunk
// of `tickPs` holding `captures` (each already framed), then `end`.
std::vector<uint8_t> version3(uint8_t diskType, uint32_t tickPs,
                              const std::vector<std::vector<uint8_t>>& captures,
                              uint8_t end = 'X') {
    std::vector<uint8_t> out;
    ByteWriter file(out);
    // The signature takes 8 bytes, which puts the INFO name at offset 8 and its size at offset 12.
    // The malformed-file test patches those offsets.
    file.text("A2R3").u8(0xff).u8(0x0a).u8(0x0d).u8(0x0a);
    // 37 counts the bytes after the size field: 1, then 32 of text, then 4 single bytes. Adding a
    // field means changing it.
    file.text("INFO").u32le(37).u8(1).fill(' ', 32).u8(diskType).u8(1).u8(1).u8(0);
    // Built apart because its size has to be written ahead of it: 16 bytes of header, the
    // captures, then the end byte.
    std::vector<uint8_t> body;
    ByteWriter chunk(body);
    chunk.u8(1).u32le(tickPs).fill(0, 11);
    for (const auto& capture : captures) {
        chunk.bytes(capture);
    }
    chunk.u8(end);
    file.text("RWCP").u32le(static_cast<uint32_t>(body.size())).bytes(body);
    return out;
}

// statedSize is written as given and not checked against flux, so a test can claim 5000 bytes
// where 3 follow. The pulse count is a single byte, which limits a well-formed capture to 255
// pulses.
std::vector<uint8_t> capture(uint8_t type, uint16_t location, const std::vector<uint32_t>& pulses,
                             const std::vector<uint8_t>& flux, uint32_t statedSize) {
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    writer.u8('C').u8(type).u16le(location).u8(static_cast<uint8_t>(pulses.size()));
    for (const uint32_t pulse : pulses) {
        writer.u32le(pulse);
    }
    writer.u32le(statedSize).bytes(flux);
    return out;
}

std::vector<uint8_t> capture(uint8_t type, uint16_t location, const std::vector<uint32_t>& pulses,
                             const std::vector<uint8_t>& flux) {
    return capture(type, location, pulses, flux, static_cast<uint32_t>(flux.size()));
}

TEST(A2rFile, PulsesCarriesQuarterTracksAndBitCaptures) {
    // Pulses at tick 150 (amid the second interval) and 500 (past the end).
    const std::vector<uint8_t> flux = {100, 255, 10, 5};
    std::vector<FluxTrack> read;
    std::string error;
    ASSERT_TRUE(readAll(version3(3, 125'000, {capture(3, 3, {150, 500}, flux)}), read, error))
        << error;
    ASSERT_EQ(read.size(), 1u);
    // With disk type 3 there are two locations to a cylinder, one per head: 3 = 1 * 2 + 1.
    EXPECT_EQ(read[0].cylinder, 1u);
    EXPECT_EQ(read[0].head, 1u);
    // The byte 255 carries into the 10 after it, giving 265. The intervals end at ticks 100, 365
    // and 370.
    EXPECT_EQ(read[0].intervals, (std::vector<uint32_t>{100, 265, 5}));
    // Tick 150 lies in interval 1, and tick 500 is beyond 370, so it becomes 3, the interval
    // count. The leading 0 appears although no pulse was given at tick 0.
    EXPECT_EQ(read[0].indexes, (std::vector<std::size_t>{0, 1, 3}));

    // A quarter-stepped disk: only whole tracks, by quarter track; a bit
    // capture is no flux; a second resolution of ticks.
    read.clear();
    ASSERT_TRUE(
        readAll(version3(1, 62'500,
                         {capture(1, 0, {}, flux), capture(1, 1, {}, flux), capture(1, 2, {}, flux),
                          capture(1, 8, {}, flux), capture(2, 4, {}, flux)}),
                read, error))
        << error;
    // Of the timing captures at 0, 1, 2 and 8, only 0 and 8 are multiples of four, giving
    // cylinders 0 and 2. The type 2 capture at 4 would be cylinder 1 and must not appear.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].cylinder, 0u);
    EXPECT_EQ(read[1].cylinder, 2u);
    EXPECT_EQ(read[1].head, 0u);
    EXPECT_DOUBLE_EQ(read[1].tickNs, 62.5);
}

TEST(A2rFile, MalformedFilesAreRefusedWithTheirPlace) {
    const std::vector<uint8_t> flux = {100, 100, 100};
    const std::vector<uint8_t> good = version3(3, 125'000, {capture(3, 0, {0}, flux)});
    std::vector<uint8_t> noInfo = good;
    noInfo[8] = 'X';  // the INFO chunk renamed
    std::vector<uint8_t> chunkPastEnd = good;
    // These are the low two bytes of the little-endian INFO size, turning 37 into 65535 in a file
    // of 94 bytes.
    chunkPastEnd[12] = 0xff;
    chunkPastEnd[13] = 0xff;
    std::vector<std::vector<uint8_t>> many;
    // One more than the 32 allowed, all at location 0 so that they count towards the same track.
    for (int i = 0; i < 33; ++i) {
        many.push_back(capture(1, 0, {}, flux));
    }
    // Each message is a fragment to be found in the error. In the cut file, RWCP states 33 bytes
    // but 30 remain. In "pulses past the chunk", a count of 255 needs 1020 bytes where only two
    // and the end mark follow.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {"no INFO chunk", noInfo, "no INFO chunk"},
        {"a chunk past the end", chunkPastEnd, "past the end of the file"},
        {"cut inside a chunk", std::vector<uint8_t>(good.begin(), good.end() - 3),
         "past the end of the file"},
        {"disk type 9", version3(9, 125'000, {capture(3, 0, {}, flux)}), "disk type 9"},
        {"a tick of 0", version3(3, 0, {capture(3, 0, {}, flux)}), "a tick of 0"},
        {"a capture past its chunk", version3(3, 125'000, {capture(3, 0, {}, flux, 5000)}),
         "past the end of the RWCP chunk"},
        {"pulses past the chunk",
         version3(3, 125'000, {std::vector<uint8_t>{'C', 3, 0, 0, 255, 0, 0}}), "index list"},
        {"pulses out of order", version3(3, 125'000, {capture(3, 0, {300, 200}, flux)}),
         "not in order"},
        {"capture type 7", version3(3, 125'000, {capture(7, 0, {}, flux)}), "capture type 7"},
        {"neither capture nor end", version3(3, 125'000, {capture(3, 0, {}, flux)}, 'Q'),
         "neither a capture"},
        {"33 captures of a track", version3(3, 125'000, many), "more than 32 captures"},
        {"no capture", version3(3, 125'000, {}), "no RWCP chunk with a timing capture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FluxTrack> tracks;
        std::string error;
        EXPECT_FALSE(readAll(c.file, tracks, error));
        // Refusal alone would not show that the intended check fired, as another one might have
        // rejected the file first.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The unmodified file must still be accepted, or the refusals of the copies made from it would
    // prove nothing.
    std::vector<FluxTrack> tracks;
    std::string error;
    EXPECT_TRUE(readAll(good, tracks, error)) << error;
}

}  // namespace
