// The emulated controller on a shared reference image, read as DOS reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "emulated_pc/diskette/controller.h"
#include "image/image_file.h"
#include "tests/support/files.h"

namespace {

// A real ImageDisk file read the way DOS reads a 360 KiB disk: one request
// per cylinder, 18 sectors from head 0 sector 1, going on to head 1 at EOT.
TEST(DisketteController, ReferenceImageReadsCylinderByCylinderAsItsDump) {
    const std::filesystem::path folder =
        std::filesystem::path(KSCONV_SHARED_DIR) / "reference-images";
    if (!std::filesystem::exists(folder / "sector_test_360k.imd")) {
        GTEST_SKIP() << "reference images not found in " << folder
                     << " (the shared folder beside the repository)";
    }
    MountedDisk image;
    std::string message;
    ASSERT_EQ(loadImage((folder / "sector_test_360k.imd").string(), image, message),
              LoadStatus::Loaded)
        << message;
    const std::vector<uint8_t> dump = readFileBytes((folder / "sector_test_360k.img").string());
    ASSERT_EQ(dump.size(), 40u * 18 * 512);

    const std::array<uint8_t, kDisketteTableBytes> table = {0xDF, 0x02, 0x25, 2,    9,   0x2A,
                                                            0xFF, 0x50, 0xF6, 0x0F, 0x08};
    std::vector<uint8_t> buffer(18 * 512);
    for (uint8_t c = 0; c < 40; ++c) {
        const ControllerResult result =
            readSectorsFromMap(&image.tracks(), table, c, 0, 1, 18, buffer);
        ASSERT_FALSE(result.failed) << "cylinder " << int(c) << ": " << result.reason;
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), dump.begin() + c * buffer.size()))
            << "cylinder " << int(c) << " differs from the dump";
    }
}

}  // namespace
