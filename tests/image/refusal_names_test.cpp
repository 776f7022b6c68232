// A refusal names the image's format once: "damaged DSK image", and
// "damaged PCE sector image" for a format whose name already says "image".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_file.h"
#include "tests/image/small_images.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"
#include "tools/bitstream/bitstream_writer.h"
#include "tools/bitstream/pce_transcopy_writer.h"

namespace {

// Damages one byte in each of four valid images and checks how the loader words its refusal. Each
// image is built in memory, patched through a by-value copy so that the source stays intact,
// written to a scratch directory and loaded by path.
std::vector<uint8_t> with(std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

TEST(RefusalNames, EachFormatIsNamedOnce) {
    constexpr std::size_t kFirstChunk = 16;  // a PCE file's chunk after its header chunk
    const std::vector<uint8_t> psi = smallPsi();
    const std::vector<uint8_t> pri = bitstream::writePri(smallBitstreamMap(), kSmallBitstreamCells);
    const std::vector<uint8_t> hfe = bitstream::writeHfe(smallBitstreamMap(), kSmallBitstreamCells);
    // The two PCE cases flip the lowest bit of byte 16 + 8 + 3 = 27, the fourth data byte after
    // the chunk's 8-byte header, so the chunk's stored CRC no longer matches. The DSK case raises
    // the first track's sector count to 30, one over the limit.
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* named;
    } cases[] = {
        {"crc.psi", with(psi, kFirstChunk + 8 + 3, psi.at(kFirstChunk + 8 + 3) ^ 1),
         ": damaged PCE sector image: "},
        {"crc.pri", with(pri, kFirstChunk + 8 + 3, pri.at(kFirstChunk + 8 + 3) ^ 1),
         ": damaged PCE bitstream image: "},
        {"revision.hfe", with(hfe, 8, 2), ": damaged HFE image: "},
        {"sectors.dsk", with(smallExtendedDsk(), 0x100 + 0x15, 30), ": damaged DSK image: "},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const std::string path = dir / c.file;
        writeFileBytes(path, c.bytes);
        MountedDisk image;
        std::string message;
        EXPECT_EQ(loadImage(path, image, message), LoadStatus::Damaged) << c.file;
        // Position 0 means the message starts with the path, directly followed by the format's
        // name.
        EXPECT_EQ(message.find(path + c.named), 0u) << message;
        // Would appear if "image" were added to a name that already ends with it.
        EXPECT_EQ(message.find("image image"), std::string::npos) << message;
    }
}

}  // namespace
