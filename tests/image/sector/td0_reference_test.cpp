// The TeleDisk reader on the shared files: the real advanced-compression
// sample beside its sector dump, and the hostile samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "image/sector/td0_reader.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Checks the TeleDisk reader against files in a shared folder, and skips when they are absent so
// that a checkout without them does not fail. One test decodes a compressed image with
// TeleDiskReader and walks the resulting SectorMap in step with a flat sector dump. The other goes
// through loadImage and expects a Damaged status, a message naming the track record, and an
// unaltered file.
TEST(TeleDiskReader, DecodesTheRealAdvancedCompressionSample) {
    const fs::path folder = fs::path(KSCONV_SHARED_DIR) / "reference-images";
    if (!fs::exists(folder / "sector_test_360k.td0") ||
        !fs::exists(folder / "sector_test_360k.img")) {
        GTEST_SKIP() << "no reference images in " << folder << " (the shared folder is absent)";
    }
    const std::vector<uint8_t> file = readFileBytes((folder / "sector_test_360k.td0").string());
    const std::vector<uint8_t> dump = readFileBytes((folder / "sector_test_360k.img").string());
    // 40 cylinders of 2 heads, 9 sectors and 512 bytes make 368640 bytes; fixing the size here
    // keeps the slices taken from the dump below in range.
    ASSERT_EQ(dump.size(), 40u * 2 * 9 * 512);
    ASSERT_EQ(file[0], 't');  // advanced compression, with back references

    TeleDiskReader reader;
    ASSERT_TRUE(reader.recognises(file));
    SectorMap map;
    std::string error;
    ASSERT_TRUE(reader.read(file, map, error)) << error;
    ASSERT_EQ(map.tracks.size(), 80u);
    // Runs on through the whole walk without a reset, because the dump holds its sectors in
    // cylinder, head, sector order: cylinder 1 head 0 starts at 2 * 9 * 512 = 9216.
    std::size_t offset = 0;
    for (unsigned cylinder = 0; cylinder < 40; ++cylinder) {
        for (unsigned head = 0; head < 2; ++head) {
            // Heads alternate within a cylinder, so cylinder 3 head 1 is entry 7.
            const Track& track = map.tracks[cylinder * 2 + head];
            const std::string where =
                "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
            EXPECT_EQ(track.cylinder, cylinder) << where;
            EXPECT_EQ(track.head, head) << where;
            EXPECT_FALSE(track.frequencyModulation) << where;
            // Fatal, unlike the checks around it, because the loop below indexes nine sectors.
            ASSERT_EQ(track.sectors.size(), 9u) << where;
            for (unsigned i = 0; i < 9; ++i) {
                const Sector& sector = track.sectors[i];
                EXPECT_EQ(sector.sectorId, i + 1) << where;
                EXPECT_EQ(sector.sizeCode, 2) << where;
                EXPECT_TRUE(sector.hasIdField && sector.hasData) << where;
                EXPECT_FALSE(sector.deleted || sector.dataError) << where;
                const std::vector<uint8_t> expected(dump.begin() + static_cast<long>(offset),
                                                    dump.begin() + static_cast<long>(offset + 512));
                EXPECT_EQ(sector.data, expected) << where << " sector " << i + 1;
                offset += 512;
            }
        }
    }
}

TEST(TeleDiskReader, RefusesTheHostileSamples) {
    const fs::path folder = fs::path(KSCONV_SHARED_DIR) / "hostile-images";
    if (!fs::exists(folder / "td0-rle-block-type-9.td0")) {
        GTEST_SKIP() << "no hostile images in " << folder << " (the shared folder is absent)";
    }
    for (const char* name : {"td0-rle-block-type-9.td0", "td0-rle-count-wraps.td0"}) {
        const fs::path path = folder / name;
        // Read before the load, so that the last comparison shows whether loading wrote to the
        // file.
        const std::vector<uint8_t> before = readFileBytes(path.string());
        MountedDisk image;
        std::string message;
        EXPECT_EQ(loadImage(path.string(), image, message), LoadStatus::Damaged) << name;
        EXPECT_NE(message.find("damaged TeleDisk image: track record 1"), std::string::npos)
            << message;
        EXPECT_EQ(readFileBytes(path.string()), before) << name;
    }
}

}  // namespace
