// TeleDisk 1.x LZW compression: the real sample against its plain twin, and damaged streams.
#include "image/sector/teledisk_lzw.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/sector/td0_reader.h"
#include "tests/support/files.h"
#include "tests/support/teledisk_lzw_literal.h"

namespace {

namespace fs = std::filesystem;

// Exercises the old LZW compression at two levels. The reader test decodes a packed image and its
// plain twin into two SectorMaps and compares them sector by sector, with the plain one as the
// reference. The other tests call teledisk_lzw::expand directly on streams built in memory:
// literal codes, codes that name their own entry, and damaged bytes. In those calls 12 is the file
// offset at which the stream begins, as the messages report it, and the next argument limits the
// output size.
TEST(TeleDiskLzw, DecodesTheReferenceSample) {
    const fs::path folder = fs::path(KSCONV_SHARED_DIR) / "reference-images";
    if (!fs::exists(folder / "teledisk105_lzw.td0") ||
        !fs::exists(folder / "teledisk105_plain.td0")) {
        GTEST_SKIP() << "no reference images in " << folder << " (the shared folder is absent)";
    }
    const std::vector<uint8_t> packed = readFileBytes((folder / "teledisk105_lzw.td0").string());
    const std::vector<uint8_t> plain = readFileBytes((folder / "teledisk105_plain.td0").string());
    ASSERT_EQ(packed.at(0), 't');
    ASSERT_LT(packed.at(4), 20);  // the old kind of compression

    const TeleDiskReader reader;
    SectorMap fromPacked;
    SectorMap fromPlain;
    std::string error;
    ASSERT_TRUE(reader.read(packed, fromPacked, error)) << error;
    ASSERT_TRUE(reader.read(plain, fromPlain, error)) << error;
    // Equal counts make t a valid index into both maps; the check on the sector counts does the
    // same for s.
    ASSERT_EQ(fromPacked.tracks.size(), fromPlain.tracks.size());
    std::size_t sectors = 0;
    for (std::size_t t = 0; t < fromPlain.tracks.size(); ++t) {
        const Track& a = fromPacked.tracks[t];
        const Track& b = fromPlain.tracks[t];
        const std::string where =
            "cylinder " + std::to_string(b.cylinder) + " head " + std::to_string(b.head);
        ASSERT_EQ(a.cylinder, b.cylinder) << where;
        ASSERT_EQ(a.head, b.head) << where;
        ASSERT_EQ(a.sectors.size(), b.sectors.size()) << where;
        for (std::size_t s = 0; s < b.sectors.size(); ++s) {
            const Sector& x = a.sectors[s];
            const Sector& y = b.sectors[s];
            EXPECT_EQ(x.sectorId, y.sectorId) << where;
            EXPECT_EQ(x.sizeCode, y.sizeCode) << where;
            EXPECT_TRUE(x.hasIdField && x.hasData && !x.dataError && !x.deleted)
                << where << " sector " << int(x.sectorId);
            // Ties the length to the size code as well as to the twin, so that two equally short
            // sectors would not pass: code 2 demands 512 bytes.
            EXPECT_EQ(x.data.size(), std::size_t{128} << x.sizeCode) << where;
            EXPECT_EQ(x.data, y.data) << where << " sector " << int(x.sectorId);
            ++sectors;
        }
    }
    // Two maps that are both empty or short would agree in every check above; the total rules that
    // out.
    EXPECT_EQ(sectors, 738u);
}

// The real sample's blocks all hold an even number of codes; a stream of
// literal codes reaches an odd last code and a block that ends mid-file.
TEST(TeleDiskLzw, ExpandsLiteralBlocksOfEveryLength) {
    // No bytes at all must succeed with empty output; 4095 to 4097 straddle the 4096 codes a block
    // may hold, and 9001 needs at least three blocks.
    for (const std::size_t length : {0u, 1u, 2u, 4095u, 4096u, 4097u, 9001u}) {
        std::vector<uint8_t> plain(length);
        for (std::size_t i = 0; i < length; ++i) {
            // i * 7 alone repeats every 256 bytes; i >> 8 shifts each stretch, so plain[256] is 1
            // where plain[0] is 0 and a misplaced stretch shows.
            plain[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
        }
        std::vector<uint8_t> out;
        std::string why;
        ASSERT_TRUE(teledisk_lzw::expand(lzwLiteralStream(plain), 12, 1 << 20, out, why))
            << length << ": " << why;
        EXPECT_EQ(out, plain) << length;
    }
}

// One block of `count` codes (at most 3840, while the dictionary has room): a
// byte, then each time the code of the entry that code itself makes, so that
// every string is one byte longer than the last.
std::vector<uint8_t> growingBlock(unsigned count) {
    // The length word, low byte first, counts 3 per 12-bit code, twice the bytes that follow: 4
    // codes give 12 and take 6 bytes.
    std::vector<uint8_t> block = {static_cast<uint8_t>(count * 3),
                                  static_cast<uint8_t>(count * 3 >> 8)};
    // New entries start at 256 and the first code makes none, so code i makes entry 255 + i: the
    // codes run 0x41, 256, 257, 258.
    auto code = [](unsigned i) { return i == 0 ? 0x41u : 255u + i; };
    // Codes are packed in pairs, so `count` must be even. The middle byte holds the high four bits
    // of a below the low four of b: 0x41 and 256 become 0x41 0x00 0x10.
    for (unsigned i = 0; i < count; i += 2) {
        const unsigned a = code(i);
        const unsigned b = code(i + 1);
        block.push_back(static_cast<uint8_t>(a));
        block.push_back(static_cast<uint8_t>(a >> 8 | b << 4));
        block.push_back(static_cast<uint8_t>(b >> 4));
    }
    return block;
}

TEST(TeleDiskLzw, ReadsACodeThatNamesTheEntryItMakes) {
    std::vector<uint8_t> out;
    std::string why;
    ASSERT_TRUE(teledisk_lzw::expand(growingBlock(4), 12, 1 << 20, out, why)) << why;
    EXPECT_EQ(out, std::vector<uint8_t>(1 + 2 + 3 + 4, 0x41));
}

TEST(TeleDiskLzw, RefusesDamagedStreams) {
    std::vector<uint8_t> bomb;
    // One block expands to 3840 * 3841 / 2 = 7374720 bytes, so two stay under 16 MiB (16777216)
    // and the third crosses it.
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> block = growingBlock(3840);
        bomb.insert(bomb.end(), block.begin(), block.end());
    }
    // The message fragments tell which check refused the stream. Bytes 0x41 0x50 0x10 hold the
    // codes 0x41 and 0x105 = 261, when 256 is the highest the second code may be; the second block
    // of the later case starts at 12 + 4 = 16.
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
        const char* message;
    } cases[] = {
        {"a lone byte", {0x03}, "block at file offset 12 is cut short in its length word"},
        {"a length not a multiple of 3", {0x04, 0x00, 0x41, 0x00}, "has length word 4"},
        {"4097 codes", {0x03, 0x30}, "has length word 12291"},
        {"codes cut short", {0x06, 0x00, 0x41, 0x00}, "needs 3 bytes for its 2 codes; 2 are left"},
        {"a first code not a byte",
         {0x03, 0x00, 0x00, 0x01},
         "code 1 of 1, is 256; a block begins"},
        {"a code before its entry",
         {0x06, 0x00, 0x41, 0x50, 0x10},
         "code 2 of 2, is 261, past the 256 entries"},
        {"a second block cut short",
         {0x03, 0x00, 0x41, 0x00, 0x06, 0x00, 0x41},
         "block at file offset 16 needs 3 bytes"},
        {"strings growing past 16 MiB", bomb, "the decompressed data would exceed 16 MiB"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        std::string why;
        EXPECT_FALSE(teledisk_lzw::expand(c.stream, 12, kMaxImageBytes, out, why)) << c.name;
        EXPECT_NE(why.find(c.message), std::string::npos) << c.name << ": " << why;
    }
}

}  // namespace
