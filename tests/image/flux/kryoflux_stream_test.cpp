// KryoFlux stream files: what the writer puts in comes back, interval for
// interval and pulse for pulse; every malformed stream is refused with the
// byte it went wrong at.
#include "image/flux/kryoflux_stream.h"

#include <gtest/gtest.h>

#include "tools/flux/flux_writer.h"

namespace {

// A short stream: three revolutions of a few intervals of every code length.
FluxTrack sampleFlux() {
    FluxTrack flux;
    flux.tickNs = 1e9 / kryoFluxSampleClock();
    // The values sit on the edges of the code lengths: 13 is below 0x0E, the lowest one-byte
    // interval, 0x7FF is the most a two-byte code holds, 0x800 is the first that needs three
    // bytes, and 0x10000 the first that needs an overflow code ahead of it.
    flux.intervals = {96, 144, 192, 13, 0x100, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x12345, 100, 96};
    // Each index is the number of intervals before it. The last one equals the count of intervals,
    // 12, so it falls after the final interval and closes the third revolution.
    flux.indexes = {0, 4, 8, 12};
    return flux;
}

// Wraps a body as an out-of-band block: 0x0D, the type, the body's size as a little-endian word,
// then the body. The size is taken before the insert makes the body longer, so a 12-byte body gets
// 0C 00.
std::vector<uint8_t> block(uint8_t type, std::vector<uint8_t> body) {
    body.insert(body.begin(), {0x0D, type, static_cast<uint8_t>(body.size()),
                               static_cast<uint8_t>(body.size() >> 8)});
    return body;
}

std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The position counts bytes of the flux stream, with out-of-band blocks left out. The two 32-bit
// fields after it stay zero, which makes the body 12 bytes and the whole block 16.
std::vector<uint8_t> indexBlock(uint32_t position) {
    std::vector<uint8_t> body = le32(position);
    for (int i = 0; i < 8; ++i) {
        body.push_back(0);
    }
    return block(0x02, body);
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The end-of-file block. Its size field reads 0x0D0D though no body follows, so a reader has to
// act on the type before it holds the size against the file.
const std::vector<uint8_t> kEnd = {0x0D, 0x0D, 0x0D, 0x0D};

TEST(KryoFluxStream, WhatTheWriterPutsInComesBack) {
    // The stream info blocks must not change what is read, so both forms are held to the same
    // track.
    for (const bool streamInfo : {false, true}) {
        const FluxTrack flux = sampleFlux();
        FluxTrack read;
        std::string error;
        ASSERT_TRUE(readKryoFluxStream(writeKryoFluxStream(flux, streamInfo), read, error))
            << error;
        EXPECT_EQ(read.intervals, flux.intervals);
        EXPECT_EQ(read.indexes, flux.indexes);
        EXPECT_NEAR(read.tickNs, flux.tickNs, 1e-6);
    }
}

TEST(KryoFluxStream, CodesAndBlocks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint32_t> intervals;
        std::vector<std::size_t> indexes;
    };
    // In the no-op case 0x20 is byte 0, the no-ops of one, two and three bytes take 1 to 6, and
    // 0x30 is byte 7, so position 7 marks interval 1. Two overflows and 0x20 make 2 * 0x10000 +
    // 0x20 = 0x20020. Position 3 after three one-byte intervals is the stream's end and still a
    // valid index. The stream end block with result 2, no index seen, is accepted, while result 1
    // is refused in the malformed cases below.
    const Case cases[] = {
        {"flux1, flux2, flux3",
         join({{0x0E, 0xFF, 0x01, 0x00, 0x0C, 0x12, 0x34}, kEnd}),
         {0x0E, 0xFF, 0x100, 0x1234},
         {}},
        {"no-ops count in the stream position but make no interval",
         join({{0x20, 0x08, 0x09, 0x00, 0x0A, 0x00, 0x00, 0x30}, indexBlock(7), kEnd}),
         {0x20, 0x30},
         {1}},
        {"two overflows", join({{0x0B, 0x0B, 0x20}, kEnd}), {0x20020}, {}},
        {"index blocks after the flux they mark",
         join({{0x20, 0x21, 0x22}, indexBlock(0), indexBlock(2), indexBlock(3), kEnd}),
         {0x20, 0x21, 0x22},
         {0, 2, 3}},
        {"an unknown block is skipped",
         join({{0x20}, block(0x42, {1, 2, 3}), {0x21}, kEnd}),
         {0x20, 0x21},
         {}},
        {"bytes after the end are not read", join({{0x20}, kEnd, {0x0C}}), {0x20}, {}},
        {"stream end with no index",
         join({{0x20}, block(0x03, join({le32(1), le32(2)})), kEnd}),
         {0x20},
         {}},
    };
    for (const Case& c : cases) {
        FluxTrack read;
        std::string error;
        ASSERT_TRUE(readKryoFluxStream(c.file, read, error)) << c.name << ": " << error;
        EXPECT_EQ(read.intervals, c.intervals) << c.name;
        EXPECT_EQ(read.indexes, c.indexes) << c.name;
    }
}

TEST(KryoFluxStream, TheInfoBlockSetsTheSampleClock) {
    const std::string text = "name=x, sck=12000000.0, ick=1500000.0";
    std::vector<uint8_t> body(text.begin(), text.end());
    // The text in an info block ends with a zero byte, which counts in the block's size.
    body.push_back(0);
    FluxTrack read;
    std::string error;
    ASSERT_TRUE(readKryoFluxStream(join({block(0x04, body), {0x30}, kEnd}), read, error)) << error;
    // sck is in hertz and the tick in nanoseconds, so 12 MHz gives 83.33 ns.
    EXPECT_DOUBLE_EQ(read.tickNs, 1e9 / 12e6);
}

TEST(KryoFluxStream, MalformedStreamsAreRefusedWithThePlace) {
    // Every 0x0B adds 65,536 ticks, 6.5e9 in all. The 0x20 after them would complete the interval,
    // so only its length is wrong.
    std::vector<uint8_t> endlessOverflow(100'000, 0x0B);
    endlessOverflow.push_back(0x20);
    std::vector<uint8_t> manyIndexes;
    for (int i = 0; i < 40; ++i) {
        // Position 0 exists and repeating it keeps the order, so the number of blocks is all that
        // is wrong.
        const auto index = indexBlock(0);
        manyIndexes.insert(manyIndexes.end(), index.begin(), index.end());
    }
    // A clock of zero would make the tick, 1e9 / sck, infinite.
    std::vector<uint8_t> badClock(block(0x04, {'s', 'c', 'k', '=', '0', 0}));
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* place;
        const char* what;
    };
    // Places are offsets in the file, blocks included: the second index block is at 2 + 16 = 18. A
    // code or block that is cut short is reported at its first byte, and a missing end at the
    // file's length. The block running past the end states 0x0020 bytes and has one.
    const Case cases[] = {
        {"a zero-length interval (flux2)", join({{0x20, 0x00, 0x00}, kEnd}),
         "at byte 1:", "length 0"},
        {"a zero-length interval (flux3)", join({{0x0C, 0x00, 0x00}, kEnd}),
         "at byte 0:", "length 0"},
        {"endless overflows", join({endlessOverflow, kEnd}), "at byte ", "longer than a second"},
        {"index blocks out of order", join({{0x20, 0x21}, indexBlock(2), indexBlock(1), kEnd}),
         "at byte 18:", "out of order"},
        {"an index past the stream", join({{0x20}, indexBlock(5), kEnd}),
         "at byte 1:", "past the stream"},
        {"too many index blocks", join({{0x20}, manyIndexes, kEnd}), "at byte ", "index blocks"},
        {"a flux2 code cut off", {0x20, 0x01}, "at byte 1:", "two-byte"},
        {"a flux3 code cut off", {0x0C, 0x01}, "at byte 0:", "three-byte"},
        {"a block running past the end",
         {0x20, 0x0D, 0x02, 0x20, 0x00, 0x01},
         "at byte 1:",
         "out-of-band block"},
        {"no end-of-file block", {0x20, 0x21}, "at byte 2:", "end-of-file"},
        {"lost data", join({{0x20, 0x21}, block(0x01, join({le32(7), le32(0)})), kEnd}),
         "at byte 2:", "lost data"},
        {"a failed capture", join({{0x20}, block(0x03, join({le32(1), le32(1)})), kEnd}),
         "at byte 1:", "result 1"},
        {"an impossible clock", join({badClock, kEnd}), "at byte 0:", "sck=0"},
        {"a short index block", join({{0x20}, block(0x02, {1, 2}), kEnd}), "at byte 1:", "shorter"},
    };
    for (const Case& c : cases) {
        FluxTrack read;
        std::string error;
        EXPECT_FALSE(readKryoFluxStream(c.file, read, error)) << c.name;
        EXPECT_NE(error.find(c.place), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << c.name << ": " << error;
        // A refused stream hands back nothing, not even the intervals decoded before the fault,
        // such as the 0x20 ahead of the zero-length one.
        EXPECT_TRUE(read.intervals.empty()) << c.name;
    }
}

TEST(KryoFluxStream, FileNames) {
    struct Case {
        const char* name;
        bool matches;
        unsigned track;
        unsigned head;
        const char* prefix;
    };
    // A name is any prefix, even an empty one, then two digits of track, a head of 0 or 1, and a
    // lower-case .raw at the very end.
    const Case cases[] = {
        {"track00.0.raw", true, 0, 0, "track"},
        {"track39.1.raw", true, 39, 1, "track"},
        {"disk-83.0.raw", true, 83, 0, "disk-"},
        {"00.1.raw", true, 0, 1, ""},
        {"track00.2.raw", false, 0, 0, ""},
        {"track0.0.raw", false, 0, 0, ""},
        {"track00.0.RAW", false, 0, 0, ""},
        {"track00.0.raw.txt", false, 0, 0, ""},
        {".raw", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // No case expects 99, so an output left unset on a match shows up as a failure.
        unsigned track = 99;
        unsigned head = 99;
        std::string prefix;
        ASSERT_EQ(parseStreamFileName(c.name, track, head, prefix), c.matches) << c.name;
        if (c.matches) {
            EXPECT_EQ(track, c.track) << c.name;
            EXPECT_EQ(head, c.head) << c.name;
            EXPECT_EQ(prefix, c.prefix) << c.name;
        }
    }
}

}  // namespace
