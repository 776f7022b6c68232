// The shared 360 KiB test disk as PCE sector and bitstream images and as a
// TransCopy image: each decodes to exactly the raw dump, every sector good.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/bitstream/pri_reader.h"
#include "image/bitstream/tc_reader.h"
#include "image/image_file.h"
#include "image/image_readers.h"
#include "image/sector/psi_reader.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

// Compares three images of one disk, byte for byte, with a raw dump of it. For each image, the
// first reader in the loader's list that recognises the bytes must share the expected format name;
// then the expected reader fills a fresh SectorMap. The map is walked in the dump's own order, by
// cylinder, head and sector, so a single running offset is enough. A failed ASSERT ends the whole
// test, so the images after it are not checked.
TEST(PceAndTransCopy, DecodesTheReferenceImages) {
    const fs::path folder = fs::path(KSCONV_SHARED_DIR) / "reference-images";
    if (!fs::exists(folder / "sector_test_360k.img")) {
        GTEST_SKIP() << "no reference images in " << folder << " (the shared folder is absent)";
    }
    const std::vector<uint8_t> dump = readFileBytes((folder / "sector_test_360k.img").string());
    ASSERT_EQ(dump.size(), 40u * 2 * 9 * 512);
    const PsiReader psi;
    const PriReader pri;
    const TransCopyReader tc;
    const struct {
        const char* file;
        // Held by reference, so the readers above must outlive this table.
        const ImageReader& reader;
    } cases[] = {
        {"sector_test_360k.psi", psi},
        {"sector_test_360k.pri", pri},
        {"sector_test_360k.tc", tc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> file = readFileBytes((folder / c.file).string());
        // The reader the loader picks, not only the one named here.
        for (const ImageReader* reader : imageReaders()) {
            // The first match wins, so the order of imageReaders() matters when two readers accept
            // the same bytes.
            if (reader->recognises(file)) {
                EXPECT_EQ(reader->formatName(), c.reader.formatName());
                break;
            }
        }
        SectorMap map;
        std::string error;
        ASSERT_TRUE(c.reader.read(file, map, error)) << error;
        std::size_t offset = 0;
        for (unsigned cylinder = 0; cylinder < 40; ++cylinder) {
            for (unsigned head = 0; head < 2; ++head) {
                const std::string where =
                    "cylinder " + std::to_string(cylinder) + " head " + std::to_string(head);
                const Track* track =
                    map.track(static_cast<uint8_t>(cylinder), static_cast<uint8_t>(head));
                ASSERT_NE(track, nullptr) << where;
                EXPECT_FALSE(track->frequencyModulation) << where;
                ASSERT_EQ(track->sectors.size(), 9u) << where;
                for (unsigned id = 1; id <= 9; ++id) {
                    // Looked up by position: the reader must also keep the sectors in ID order, 1
                    // to 9.
                    const Sector& s = track->sectors[id - 1];
                    EXPECT_EQ(s.sectorId, id) << where;
                    EXPECT_EQ(s.cylinder, cylinder) << where;
                    EXPECT_EQ(s.head, head) << where;
                    EXPECT_EQ(s.sizeCode, 2) << where;
                    EXPECT_TRUE(s.hasIdField && s.hasData) << where << " sector " << id;
                    EXPECT_FALSE(s.deleted || s.dataError || s.idError)
                        << where << " sector " << id;
                    // std::equal is true for an empty range, so the size test is what fails a
                    // sector without bytes.
                    EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(),
                                           dump.begin() + static_cast<long>(offset)) &&
                                s.data.size() == 512)
                        << where << " sector " << id;
                    // Cylinder 1 head 0 starts after 18 sectors, at 18 x 512 = 9216.
                    offset += 512;
                }
            }
        }
        // The lookups above cover 40 x 2 places; this fails a map with extra tracks.
        EXPECT_EQ(map.tracks.size(), 80u);
    }
}

}  // namespace
