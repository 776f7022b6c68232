// The ImageDisk reader: real files, every field, and malformed or truncated files.
#include "image/sector/imd_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "tests/support/imd_writer.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Builds ImageDisk files with ImdWriter, reads them and checks either the whole SectorMap or the
// wording of the refusal. One image with five tracks covers the valid fields, and its sectors are
// compared with a table of ExpectedSector rows in file order. The malformed cases are mostly made
// from one small two-track image by cutting its end, adding bytes or adding a bad track. Each of
// them goes through the reader directly and then through loadImage, which must report the reader's
// message and leave the file as it was.
struct ExpectedSector {
    std::size_t track;  // index in the map
    uint8_t cylinder, head, sectorId, sizeCode;
    bool hasData, deleted, dataError;
    std::vector<uint8_t> data;
};

// Every record type, both maps, the size table, FM modes, an empty track and
// a sector number used twice on one track.
TEST(ImdReader, EveryFieldReachesTheSectorMap) {
    // Record types 1 to 8 come in pairs: the odd type stores all the bytes, the even one a single
    // fill byte. Types 3 and 4 are deleted, 5 and 6 have a data error, and 7 and 8 have both.
    ImdWriter imd;
    imd.track({.mode = 2, .cylinder = 0, .headByte = 0x00, .sizeCode = 0, .ids = {1, 2}})
        .record(1, imdPattern(1, 128))
        .fillRecord(2, 0xE5);
    // Head byte 0x81 is head 1 plus the 0x80 flag for a cylinder map. The map changes the cylinder
    // in the sector IDs to 7 and 8, while the track itself stays at cylinder 0.
    imd.track({.mode = 5,
               .cylinder = 0,
               .headByte = 0x81,
               .sizeCode = 3,
               .ids = {101, 102, 101},
               .cylinderMap = {7, 7, 8}})
        .record(3, imdPattern(2, 1024))
        .fillRecord(4, 0x11)
        .record(5, imdPattern(3, 1024));
    // 0x40 announces a head map, and size code 0xFF a table with one size per sector. The sizes
    // 256, 16384 and 128 must come out as size codes 1, 7 and 0.
    imd.track({.mode = 4,
               .cylinder = 2,
               .headByte = 0x40,
               .sizeCode = 0xFF,
               .ids = {1, 2, 3},
               .headMap = {1, 0, 5},
               .sizeTable = {256, 16384, 128}})
        .fillRecord(6, 0x22)
        .record(7, imdPattern(4, 16384))
        .fillRecord(8, 0x33);
    // A track without sectors ends after its 5-byte header and must still reach the map.
    imd.track({.mode = 0, .cylinder = 3, .headByte = 0x01, .sizeCode = 0, .ids = {}});
    // A sector without a data record keeps its ID, but has hasData false and no bytes.
    imd.track({.mode = 3, .cylinder = 1, .headByte = 0x00, .sizeCode = 2, .ids = {9}})
        .noDataRecord();

    SectorMap map;
    std::string error;
    ASSERT_TRUE(ImdReader().read(imd.bytes(), map, error)) << error;
    ASSERT_EQ(map.tracks.size(), 5u);

    // Tracks are expected in file order, so cylinder 1 comes last. Modes 0 and 2 give FM, modes 3
    // to 5 do not.
    const struct {
        uint8_t cylinder, head;
        bool fm;
        std::size_t sectors;
    } tracks[] = {
        {0, 0, true, 2}, {0, 1, false, 3}, {2, 0, false, 3}, {3, 1, true, 0}, {1, 0, false, 1}};
    for (std::size_t t = 0; t < std::size(tracks); ++t) {
        EXPECT_EQ(map.tracks[t].cylinder, tracks[t].cylinder) << "track " << t;
        EXPECT_EQ(map.tracks[t].head, tracks[t].head) << "track " << t;
        EXPECT_EQ(map.tracks[t].frequencyModulation, tracks[t].fm) << "track " << t;
        EXPECT_EQ(map.tracks[t].sectors.size(), tracks[t].sectors) << "track " << t;
    }

    const ExpectedSector expected[] = {
        {0, 0, 0, 1, 0, true, false, false, imdPattern(1, 128)},
        {0, 0, 0, 2, 0, true, false, false, std::vector<uint8_t>(128, 0xE5)},
        {1, 7, 1, 101, 3, true, true, false, imdPattern(2, 1024)},
        {1, 7, 1, 102, 3, true, true, false, std::vector<uint8_t>(1024, 0x11)},
        {1, 8, 1, 101, 3, true, false, true, imdPattern(3, 1024)},
        {2, 2, 1, 1, 1, true, false, true, std::vector<uint8_t>(256, 0x22)},
        {2, 2, 0, 2, 7, true, true, true, imdPattern(4, 16384)},
        {2, 2, 5, 3, 0, true, true, true, std::vector<uint8_t>(128, 0x33)},
        {4, 1, 0, 9, 2, false, false, false, {}},
    };
    // Counts the rows already used for each track. Sectors are matched by position because ID 101
    // occurs twice on track 1, and a lookup by ID would find only one of them.
    std::vector<std::size_t> next(map.tracks.size(), 0);
    for (const ExpectedSector& e : expected) {
        const std::size_t index = next[e.track]++;
        // Stops the test before the index below could run past the sectors.
        ASSERT_LT(index, map.tracks[e.track].sectors.size());
        const Sector& s = map.tracks[e.track].sectors[index];
        SCOPED_TRACE("track " + std::to_string(e.track) + " sector " + std::to_string(index));
        EXPECT_EQ(s.cylinder, e.cylinder);
        EXPECT_EQ(s.head, e.head);
        EXPECT_EQ(s.sectorId, e.sectorId);
        EXPECT_EQ(s.sizeCode, e.sizeCode);
        EXPECT_TRUE(s.hasIdField);
        EXPECT_EQ(s.hasData, e.hasData);
        EXPECT_EQ(s.deleted, e.deleted);
        EXPECT_EQ(s.dataError, e.dataError);
        EXPECT_EQ(s.data, e.data);
    }
}

// A small image with two tracks; the second has both maps and a size table.
ImdWriter smallImage() {
    // Returned as a writer and not as bytes, so that helpers can add a third track before taking
    // the bytes.
    ImdWriter imd("tiny");
    imd.track({.mode = 5, .cylinder = 0, .headByte = 0x00, .sizeCode = 1, .ids = {1, 2}})
        .record(1, imdPattern(5, 256))
        .fillRecord(2, 0xF6);
    // 0xC1 sets both map flags for head 1. The track ends with 131 bytes of records: a type byte
    // with 128 data bytes, then a type byte with its fill byte. The cuts in smallImageCut() count
    // back from there.
    imd.track({.mode = 5,
               .cylinder = 1,
               .headByte = 0xC1,
               .sizeCode = 0xFF,
               .ids = {1, 2},
               .cylinderMap = {1, 1},
               .headMap = {1, 1},
               .sizeTable = {128, 256}})
        .record(1, imdPattern(6, 128))
        .fillRecord(6, 0x00);
    return imd;
}

// The last track ends after its header, maps and size table (3 sectors):
// 3 ids, 3 cylinders, 3 heads, 6 size bytes, no sector records.
std::vector<uint8_t> imageEndingAfterMaps(std::size_t cut) {
    ImdWriter imd = smallImage();
    imd.track({.mode = 5,
               .cylinder = 2,
               .headByte = 0xC0,
               .sizeCode = 0xFF,
               .ids = {4, 5, 6},
               .cylinderMap = {2, 2, 2},
               .headMap = {0, 0, 0},
               .sizeTable = {512, 512, 512}});
    std::vector<uint8_t> bytes = imd.bytes();
    // The maps take 3 + 3 + 3 + 6 = 15 bytes after the track header. A cut of 13 leaves 2 IDs, 10
    // leaves 2 cylinder bytes, 7 leaves 2 head bytes, and 2 leaves 4 of the 6 size bytes. A cut of
    // 0 ends the file where the first record should begin.
    bytes.resize(bytes.size() - cut);
    return bytes;
}

std::vector<uint8_t> smallImageCut(std::size_t cut) {
    std::vector<uint8_t> bytes = smallImage().bytes();
    // A cut of 1 removes only the last fill byte. A cut of 130 leaves just the type byte of the
    // 128-byte record. The cut must not exceed the file's size, or the subtraction wraps.
    bytes.resize(bytes.size() - cut);
    return bytes;
}

std::vector<uint8_t> smallImagePlus(const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> bytes = smallImage().bytes();
    // Three added bytes reach the head byte, so the message can name cylinder and head; after two
    // bytes only the track record's number is expected.
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

std::vector<uint8_t> withTrack(const ImdTrackHeader& header, uint8_t type,
                               std::vector<uint8_t> data) {
    // The new track is the third in the file and gets a single record, whatever its number of IDs.
    // Two good tracks come before it, so a refusal has to name the right track and not just the
    // first.
    ImdWriter imd = smallImage();
    imd.track(header).record(type, data);
    return imd.bytes();
}

// Tracks of 255 one-byte fill records of 8 KiB each: 2 MiB per track from
// 770 bytes of file.
std::vector<uint8_t> expandingImage(unsigned trackCount) {
    ImdWriter imd;
    std::vector<uint8_t> ids(255);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // IDs run from 1 to 255, which still fits a byte.
        ids[i] = static_cast<uint8_t>(i + 1);
    }
    for (unsigned t = 0; t < trackCount; ++t) {
        // Size code 6 is 128 << 6 = 8192 bytes. The track number is narrowed to one byte, so more
        // than 256 tracks would repeat cylinders.
        imd.track({.mode = 5, .cylinder = static_cast<uint8_t>(t), .sizeCode = 6, .ids = ids});
        for (std::size_t i = 0; i < ids.size(); ++i) {
            imd.fillRecord(2, 0xE5);
        }
    }
    return imd.bytes();
}

std::vector<uint8_t> textOnly(const std::string& text) {
    return {text.begin(), text.end()};
}

struct MalformedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> mentions;  // every phrase must appear in the message
};

TEST(ImdReader, MalformedImagesAreRefusedNamingThePlaceAndTheFault) {
    std::vector<uint8_t> longComment = textOnly("IMD 1.18: 16/12/2026 12:00:00\r\n");
    // The end mark then sits at offset 70000, past the 65536 bytes that are searched, so it is
    // present but must not be found.
    longComment.resize(70000, 'x');
    longComment.push_back(0x1A);

    // Head byte 0x42 is the head map flag plus an undefined bit, and 0x22 has two undefined bits.
    // Nine expanding tracks hold 9 x 255 x 8192 = 18800640 bytes, over the 16777216 of 16 MiB. The
    // first eight leave room for 65536 bytes, or 8 more records, so the limit is passed on
    // cylinder 8.
    const MalformedCase cases[] = {
        {"no 0x1A after the comment",
         textOnly("IMD 1.18: 16/12/2026 12:00:00\r\nno end"),
         {"0x1A"}},
        {"0x1A only past the search limit", longComment, {"0x1A", "65536"}},
        {"record type 9",
         withTrack({.cylinder = 4, .headByte = 1, .ids = {1}}, 9, {}),
         {"cylinder 4 head 1", "sector 1 (1 of 1)", "record type 9"}},
        {"size code 7",
         withTrack({.cylinder = 4, .sizeCode = 7, .ids = {1}}, 2, {0}),
         {"cylinder 4 head 0", "size code 7"}},
        {"mode 6",
         withTrack({.mode = 6, .cylinder = 4, .ids = {1}}, 2, {0}),
         {"cylinder 4 head 0", "mode 6"}},
        {"head byte 0x42",
         withTrack({.cylinder = 4, .headByte = 0x42, .ids = {1}, .headMap = {0}}, 2, {0}),
         {"cylinder 4 head 0", "head byte 0x42"}},
        {"head byte 0x22",
         withTrack({.cylinder = 4, .headByte = 0x22, .ids = {1}}, 2, {0}),
         {"cylinder 4 head 0", "head byte 0x22"}},
        {"size table entry not a power of two",
         withTrack({.cylinder = 4, .sizeCode = 0xFF, .ids = {1, 7}, .sizeTable = {512, 384}}, 2,
                   {0}),
         {"cylinder 4 head 0", "sector 7 (2 of 2)", "entry 384"}},
        {"size table entry 0",
         withTrack({.cylinder = 4, .sizeCode = 0xFF, .ids = {1}, .sizeTable = {0}}, 2, {0}),
         {"cylinder 4 head 0", "entry 0 "}},
        {"size table entry 32768",
         withTrack({.cylinder = 4, .sizeCode = 0xFF, .ids = {1}, .sizeTable = {32768}}, 2, {0}),
         {"cylinder 4 head 0", "entry 32768"}},
        {"size table entry 64",
         withTrack({.cylinder = 4, .sizeCode = 0xFF, .ids = {1}, .sizeTable = {64}}, 2, {0}),
         {"cylinder 4 head 0", "entry 64 "}},
        {"the same track twice",
         withTrack({.cylinder = 1, .headByte = 0x01, .ids = {9}}, 2, {0}),
         {"cylinder 1 head 1", "twice"}},
        {"truncated inside a track header",
         smallImagePlus({5, 3, 1}),
         {"track record 3", "cylinder 3 head 1", "track header"}},
        {"two bytes of a track header", smallImagePlus({5, 3}), {"track record 3", "track header"}},
        {"truncated inside the numbering map",
         imageEndingAfterMaps(13),
         {"cylinder 2 head 0", "numbering map", "needs 3 bytes", "only 2 left"}},
        {"truncated inside the cylinder map",
         imageEndingAfterMaps(10),
         {"cylinder 2 head 0", "cylinder map"}},
        {"truncated inside the head map",
         imageEndingAfterMaps(7),
         {"cylinder 2 head 0", "head map"}},
        {"truncated inside the size table",
         imageEndingAfterMaps(2),
         {"cylinder 2 head 0", "size table", "needs 6 bytes", "only 4 left"}},
        {"ends before the sector records",
         imageEndingAfterMaps(0),
         {"cylinder 2 head 0", "sector 4 (1 of 3)", "data record"}},
        {"truncated inside a data record",
         smallImageCut(130),
         {"cylinder 1 head 1", "sector 1 (1 of 2)", "128-byte data"}},
        {"fill byte missing",
         smallImageCut(1),
         {"cylinder 1 head 1", "sector 2 (2 of 2)", "fill byte"}},
        {"fill records expanding past 16 MiB", expandingImage(9), {"cylinder 8 head 0", "16 MiB"}},
    };

    ScratchDir temp;
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that lost its signature would be refused as unknown and would not test read().
        ASSERT_TRUE(ImdReader().recognises(c.bytes));
        SectorMap map;
        std::string error;
        EXPECT_FALSE(ImdReader().read(c.bytes, map, error));
        EXPECT_TRUE(map.tracks.empty()) << "a refused image leaves no half-read map";
        for (const std::string& phrase : c.mentions) {
            EXPECT_NE(error.find(phrase), std::string::npos)
                << "\"" << phrase << "\" not in: " << error;
        }

        // Through the file loader as well: refused by name, file untouched.
        const fs::path path = temp / "image.imd";
        writeFileBytes(path.string(), c.bytes);
        // Taken after the write and before the load, so that only a change made by loadImage can
        // alter it.
        const auto modified = fs::last_write_time(path);
        MountedDisk image;
        std::string message;
        EXPECT_EQ(loadImage(path.string(), image, message), LoadStatus::Damaged);
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        // The loader may add to the reader's message but has to keep it whole.
        EXPECT_NE(message.find(error), std::string::npos) << message;
        EXPECT_EQ(readFileBytes(path.string()), c.bytes) << "the file changed";
        // Catches a rewrite with identical bytes, which the comparison of contents would miss.
        EXPECT_EQ(fs::last_write_time(path), modified);
    }
}

// Just under the 16 MiB of sector data the same construction still loads.
TEST(ImdReader, FillRecordsUpToTheLimitAreRead) {
    SectorMap map;
    std::string error;
    // Eight tracks hold 8 x 255 x 8192 = 16711680 bytes, 65536 under the limit.
    ASSERT_TRUE(ImdReader().read(expandingImage(8), map, error)) << error;
    ASSERT_EQ(map.tracks.size(), 8u);
    // The last sector of the last track, which shows that reading went on to the end.
    EXPECT_EQ(map.tracks[7].sectors[254].data, std::vector<uint8_t>(8192, 0xE5));
}

// The signature is four bytes including the space: "IMD" is too short, "IMD:" differs in the
// fourth byte, and lower case does not match. What follows those four bytes plays no part.
TEST(ImdReader, OnlyTheSignatureDecidesTheFormat) {
    const struct {
        std::string start;
        bool mine;
    } cases[] = {
        {"IMD ", true},  {"IMD LibDsk 1.5.9: 16/12/2026 15:03:03\r\n\x1A", true},
        {"IMD", false},  {"IMD:", false},
        {"imd ", false}, {"TD\x00\x00", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImdReader().recognises(textOnly(c.start)), c.mine) << c.start;
    }
}

}  // namespace
