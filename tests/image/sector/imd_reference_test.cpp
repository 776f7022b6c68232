// The ImageDisk reader on the shared files: images written by ImageDisk itself
// beside their sector dumps, and a hostile sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks the ImageDisk reader from outside, through loadImage, on files in a shared folder, and
// skips a test whose files are absent. The first test loads each reference image, flattens its
// tracks into a SectorMap and walks a raw dump of the same disk in step with it, looking sectors
// up by number with findSector. The second loads a scratch copy of a malformed file and expects a
// refusal that names the path and leaves the bytes as they were.
const Sector* findSector(const Track& track, uint8_t sectorId) {
    for (const Sector& sector : track.sectors) {
        if (sector.sectorId == sectorId) {
            return &sector;
        }
    }
    return nullptr;
}

struct ReferenceImage {
    const char* name;
    unsigned cylinders;
    unsigned heads;
    unsigned sectorsPerTrack;
};

// Files written by ImageDisk itself, beside the raw dump of the same disk.
TEST(ImdReader, ReferenceImagesDecodeToTheirSectorDumps) {
    const fs::path folder = fs::path(KSCONV_SHARED_DIR) / "reference-images";
    if (!fs::exists(folder / "sector_test_360k.imd")) {
        GTEST_SKIP() << "reference images not found in " << folder
                     << " (the shared folder beside the repository)";
    }
    const ReferenceImage images[] = {
        {"sector_test_360k", 40, 2, 9},
        {"sector_test_1200k", 80, 2, 15},
    };
    for (const ReferenceImage& ref : images) {
        SCOPED_TRACE(ref.name);
        MountedDisk image;
        std::string message;
        ASSERT_EQ(loadImage((folder / (std::string(ref.name) + ".imd")).string(), image, message),
                  LoadStatus::Loaded)
            << message;
        EXPECT_EQ(image.format, "ImageDisk");
        const SectorMap map = everyTrack(image.tracks());
        const std::vector<uint8_t> dump =
            readFileBytes((folder / (std::string(ref.name) + ".img")).string());
        // Widening the first factor makes the whole product a size_t: 40 * 2 * 9 * 512 = 368,640
        // for the 360k image. This must stay an ASSERT, because the dump iterators further down
        // rely on the dump being exactly this long.
        ASSERT_EQ(dump.size(), std::size_t{ref.cylinders} * ref.heads * ref.sectorsPerTrack * 512);
        EXPECT_EQ(map.tracks.size(), std::size_t{ref.cylinders} * ref.heads);

        std::size_t offset = 0;
        for (unsigned c = 0; c < ref.cylinders; ++c) {
            for (unsigned h = 0; h < ref.heads; ++h) {
                const Track* track = map.track(static_cast<uint8_t>(c), static_cast<uint8_t>(h));
                ASSERT_NE(track, nullptr) << "cylinder " << c << " head " << h;
                EXPECT_FALSE(track->frequencyModulation);
                EXPECT_EQ(track->sectors.size(), ref.sectorsPerTrack);
                // The dump runs by cylinder, then head, then sector number, so offset grows in
                // that order whatever order the track lists its sectors in. In the 360k image,
                // cylinder 1 head 0 sector 1 starts at 2 * 9 * 512 = 9216.
                for (unsigned r = 1; r <= ref.sectorsPerTrack; ++r, offset += 512) {
                    const Sector* sector = findSector(*track, static_cast<uint8_t>(r));
                    ASSERT_NE(sector, nullptr) << "C" << c << " H" << h << " R" << r;
                    EXPECT_EQ(sector->cylinder, c);
                    EXPECT_EQ(sector->head, h);
                    EXPECT_EQ(sector->sizeCode, 2);
                    EXPECT_TRUE(sector->hasData && !sector->deleted && !sector->dataError);
                    // The form of std::equal with both end iterators also fails when the sector
                    // holds more or fewer than 512 bytes.
                    ASSERT_TRUE(
                        std::equal(sector->data.begin(), sector->data.end(),
                                   dump.begin() + static_cast<std::ptrdiff_t>(offset),
                                   dump.begin() + static_cast<std::ptrdiff_t>(offset + 512)))
                        << "C" << c << " H" << h << " R" << r << " differs from the dump";
                }
            }
        }
    }
}

// A hostile sample that starts like an ImageDisk file but is not one.
TEST(ImdReader, HostileShortSignatureIsRefusedAndLeftAlone) {
    const fs::path source =
        fs::path(KSCONV_SHARED_DIR) / "hostile-images" / "imd-short-signature.imd";
    if (!fs::exists(source)) {
        GTEST_SKIP() << "hostile images not found at " << source.parent_path();
    }
    // Loading a copy keeps the shared sample untouched even if the reader were to write to its
    // input.
    ScratchDir temp;
    const fs::path copy = temp / source.filename().string();
    fs::copy_file(source, copy);
    const std::vector<uint8_t> before = readFileBytes(copy.string());
    MountedDisk image;
    std::string message;
    EXPECT_NE(loadImage(copy.string(), image, message), LoadStatus::Loaded);
    EXPECT_NE(message.find(copy.string()), std::string::npos) << message;
    EXPECT_EQ(readFileBytes(copy.string()), before);
}

}  // namespace
