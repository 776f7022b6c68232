// A whole run onto a destination that fills up: the old file stays whole.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/platform/host/conversion_run.h"

namespace {

using namespace screen;

// Mounts a 64 KB tmpfs as drive C with an old 20000-byte file under the scenery file's name, and
// checks that a run which finds no room ends in a disk error and leaves that file alone in the
// folder, unchanged.
TEST_F(ConversionRun, AFullDiskLeavesTheOldFileWhole) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    ScratchDir small;
    if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    const std::vector<uint8_t> old(20000, 0x5A);
    writeFileBytes(small / "SCENERY.OTH", old);
    const std::string disk = image();
    // Entry `l` needs 255 blocks of 1024 bytes, about four times what the tmpfs holds.
    const ProcessResult r = run({disk, "--dir", "C=" + small.path(), "--keys", "alc"});
    // The names and bytes must be read before the unmount, which takes the files away.
    const std::vector<std::string> names = small.names();
    const std::vector<uint8_t> kept = readFileBytes(small / "SCENERY.OTH");
    ::umount(small.path().c_str());
    EXPECT_EQ(r.status, 3) << repeat();
    EXPECT_EQ(r.out, fullRunScreen('A', 'L', 'C') + kDiskError) << repeat();
    EXPECT_EQ(names, std::vector<std::string>{"SCENERY.OTH"}) << repeat();
    EXPECT_EQ(kept, old) << repeat();
}

}  // namespace
