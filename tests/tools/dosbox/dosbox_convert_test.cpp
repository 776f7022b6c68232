// scripts/dosbox-convert: an image and keys in ksconv's notation give the
// host ksconv's scenery file and, in screen.txt, its screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text_screen.h"

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DosboxConvert, KeysInKsconvNotationGiveTheHostRun) {
    if (::access("/usr/bin/dosbox", X_OK) != 0) {
        GTEST_SKIP() << "dosbox not installed: apt-get install dosbox";
    }
    if (!std::filesystem::exists(KSCONV_BINARY_DIR "/dos/KSCONV.COM")) {
        GTEST_SKIP() << KSCONV_BINARY_DIR
            "/dos/KSCONV.COM not built: the DOS build is off or the "
            "toolchain cannot build it (see CMake's message)";
    }
    ScratchDir dir;
    const std::string image = dir / "disk.td0";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("tele", {"--missing-block", "140"}, image, error)) << error;
    // Refused keys a DOS command line would mangle (% | and a space), a
    // Backspace, and the run's three answers; the echo folds | to a backslash.
    const std::string keys = "%\\x20a\\bl|c";
    const std::string dosOut = dir / "dos";
    const std::string hostOut = dir / "host";
    std::filesystem::create_directory(hostOut);

    const ProcessResult script =
        runProcess({"/usr/bin/env", "BUILD_DIR=" KSCONV_BINARY_DIR,
                    KSCONV_SOURCE_DIR "/scripts/dosbox-convert", image, keys, dosOut});
    ASSERT_EQ(script.status, 0) << script.err;
    const ProcessResult host =
        runProcess({kKsconv, "--keys", keys, "--drive", "A=" + image, "--dir", "C=" + hostOut});
    // Blocks 140 to 254 of the file are zero bytes: status 1.
    ASSERT_EQ(host.status, 1) << host.err;

    EXPECT_EQ(readText(dosOut + "/screen.txt"), textscreen::joinRows(textscreen::render(host.out)));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dosOut)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"SCENERY.OTH", "screen.txt"}));
    const std::string file = readText(dosOut + "/SCENERY.OTH");
    EXPECT_EQ(file.size(), 255u * 1024u);
    EXPECT_TRUE(file == readText(hostOut + "/SCENERY.OTH")) << "the scenery files differ";
}

}  // namespace
