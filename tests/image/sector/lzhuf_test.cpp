// TeleDisk's advanced compression: our decoder against our compressor, its code
// tables, and the output limit.
#include "image/sector/lzhuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "image/sector/teledisk_crc.h"
#include "tools/sector/lzhuf_encoder.h"

namespace {

std::vector<uint8_t> decodeAll(std::span<const uint8_t> stream, std::size_t length) {
    lzhuf::Decoder decoder(stream, length);
    std::vector<uint8_t> out(length);
    EXPECT_TRUE(decoder.read(out)) << "decoder stopped after " << decoder.produced() << " bytes";
    return out;
}

// Bytes that look like nothing in particular, the same on every run.
std::vector<uint8_t> noise(std::size_t length, uint32_t seed) {
    std::vector<uint8_t> out(length);
    for (uint8_t& byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

// A block of noise, then the same block again exactly `distance` bytes later,
// so that the only long match reaches exactly that far back.
std::vector<uint8_t> repeatAt(std::size_t distance) {
    std::vector<uint8_t> out = noise(distance, 7);
    const std::vector<uint8_t> again(out.begin(), out.begin() + 200);
    out.insert(out.end(), again.begin(), again.end());
    return out;
}

TEST(TeleDiskCrc, MatchesTheKnownCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(teleDiskCrc(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
              0x0FB3);
}

TEST(Lzhuf, DistanceCodesMatchTheFixedTable) {
    // Code lengths change at these upper values; the codes within a length are consecutive.
    const struct {
        unsigned upper;
        unsigned length;
        unsigned prefix;
    } cases[] = {{0, 3, 0b000},      {1, 4, 0b0010},      {3, 4, 0b0100},     {4, 5, 0b01010},
                 {11, 5, 0b10001},   {12, 6, 0b100100},   {23, 6, 0b101111},  {24, 7, 0b1100000},
                 {47, 7, 0b1110111}, {48, 8, 0b11110000}, {63, 8, 0b11111111}};
    for (const auto& c : cases) {
        const lzhuf::DistanceCode code = lzhuf::distanceCode(c.upper);
        EXPECT_EQ(code.length, c.length) << "upper " << c.upper;
        EXPECT_EQ(code.prefix, c.prefix) << "upper " << c.upper;
    }
}

TEST(Lzhuf, DecodesWhatTheCompressorWrote) {
    std::vector<uint8_t> runs;
    for (unsigned i = 0; i < 300; ++i) {
        runs.insert(runs.end(), 1 + i % 70, static_cast<uint8_t>(i));
    }
    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"one byte", {0x42}},
        {"runs of every length around the longest match", runs},
        // 100,000 symbols: the tree is rebuilt three times.
        {"noise", noise(100000, 1)},
        {"a repeat at distance 1", std::vector<uint8_t>(5000, 0xAA)},
        {"a repeat at distance 4095", repeatAt(4095)},
        {"a repeat at distance 4096, the whole ring", repeatAt(4096)},
    };
    for (const auto& c : cases) {
        for (const lzhuf::Matching matching :
             {lzhuf::Matching::LiteralsOnly, lzhuf::Matching::Greedy}) {
            const std::vector<uint8_t> stream = lzhuf::encode(c.data, matching);
            EXPECT_EQ(decodeAll(stream, c.data.size()), c.data)
                << c.name << (matching == lzhuf::Matching::Greedy ? ", with matches" : "");
        }
    }
}

TEST(Lzhuf, MatchesShrinkRepeatedData) {
    // Guards the round trip above: with matches the repeats must really be
    // sent as back references, or the match path went untested.
    const std::vector<uint8_t> data = repeatAt(4096);
    const std::size_t literal = lzhuf::encode(data, lzhuf::Matching::LiteralsOnly).size();
    const std::size_t matched = lzhuf::encode(data, lzhuf::Matching::Greedy).size();
    EXPECT_LT(matched + 150, literal);
}

TEST(Lzhuf, StopsAtTheOutputLimit) {
    const std::vector<uint8_t> zeros(1u << 20, 0);
    const std::vector<uint8_t> stream = lzhuf::encode(zeros);
    ASSERT_LT(stream.size(), zeros.size() / 20);  // the hostile ratio: a small input, much output
    for (const std::size_t limit : {std::size_t{1}, std::size_t{1000}, std::size_t{65537}}) {
        lzhuf::Decoder decoder(stream, limit);
        std::vector<uint8_t> chunk(777);
        while (decoder.read(chunk)) {
        }
        EXPECT_EQ(decoder.status(), lzhuf::Decoder::Status::LimitReached) << "limit " << limit;
        EXPECT_EQ(decoder.produced(), limit);
    }
}

TEST(Lzhuf, RefusesToExpandPastSixteenMebibytes) {
    const std::vector<uint8_t> zeros(kMaxImageBytes + 4096, 0);
    const std::vector<uint8_t> stream = lzhuf::encode(zeros);
    lzhuf::Decoder decoder(stream, kMaxImageBytes);
    std::vector<uint8_t> chunk(65536);
    std::size_t chunks = 0;
    while (decoder.read(chunk)) {
        ++chunks;
    }
    EXPECT_EQ(chunks, kMaxImageBytes / chunk.size());
    EXPECT_EQ(decoder.status(), lzhuf::Decoder::Status::LimitReached);
    EXPECT_EQ(decoder.produced(), kMaxImageBytes);
}

TEST(Lzhuf, ReportsTheEndOfTheInput) {
    const std::vector<uint8_t> data = noise(3000, 3);
    const std::vector<uint8_t> stream = lzhuf::encode(data);
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, stream.size() / 2}) {
        lzhuf::Decoder decoder{std::span(stream).first(cut), kMaxImageBytes};
        std::vector<uint8_t> out(data.size());
        EXPECT_FALSE(decoder.read(out)) << "cut at " << cut;
        EXPECT_EQ(decoder.status(), lzhuf::Decoder::Status::InputEnded) << "cut at " << cut;
        EXPECT_LT(decoder.produced(), data.size());
    }
}

}  // namespace
