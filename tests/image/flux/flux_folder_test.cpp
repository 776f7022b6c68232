// A KryoFlux set mounted as a folder is read a track at a time, long after the
// mount: the page mounts it by a name relative to a folder it then leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/image_file.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

// Turns a fixture disk into flux images with make_flux_image, mounts each with loadImage, then
// makes the mounted name useless before asking for a track. The first test does that by leaving
// the folder the relative name belongs to, the second by renaming the image. A track with no
// damage text and five sectors then shows that reading did not depend on the name any more.
TEST(KryoFluxFolder, TracksStillReadAfterTheWorkingFolderChanges) {
    ScratchDir dir;
    const std::string imd = dir / "disk.imd";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    const std::vector<std::string> make = {KSCONV_TOOLS_DIR "/make_flux_image",
                                           "--in",
                                           imd,
                                           "--out",
                                           dir / "set",
                                           "--format",
                                           "kryoflux"};
    const ProcessResult made = runProcess(make);
    ASSERT_EQ(made.status, 0) << repeatHint(make) << "\n" << made.err;

    // The working folder belongs to the whole process, so it is kept here to be put back for tests
    // that run later.
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    MountedDisk image;
    std::string message;
    const LoadStatus status = loadImage("set", image, message);
    // This move has to come before the first track is asked for: from the root folder the relative
    // name no longer leads to the image.
    ASSERT_EQ(::chdir("/"), 0);
    ASSERT_EQ(status, LoadStatus::Loaded) << message;
    const Track* boot = image.tracks().track(0, 0);
    const Track* data = image.tracks().track(20, 1);
    // Restored ahead of the track checks, so a failed one still leaves the process in its former
    // folder.
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_NE(boot, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(boot->damage, "");
    EXPECT_EQ(data->damage, "");
    EXPECT_EQ(data->sectors.size(), 5u);
}

// The mount opens the image once and reads every later track through what it
// opened: moving the name away after the mount changes nothing.
TEST(KryoFluxFolder, TracksReadThroughWhatTheMountOpened) {
    struct Case {
        const char* format;
        const char* name;
    };
    const Case cases[] = {{"kryoflux", "set"}, {"scp", "disk.scp"}};
    ScratchDir dir;
    const std::string imd = dir / "disk.imd";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    for (const Case& c : cases) {
        const std::vector<std::string> make = {KSCONV_TOOLS_DIR "/make_flux_image",
                                               "--in",
                                               imd,
                                               "--out",
                                               dir / c.name,
                                               "--format",
                                               c.format};
        const ProcessResult made = runProcess(make);
        ASSERT_EQ(made.status, 0) << repeatHint(make) << "\n" << made.err;
        MountedDisk image;
        std::string message;
        ASSERT_EQ(loadImage(dir / c.name, image, message), LoadStatus::Loaded) << message;
        // Has to stand between the mount and the request for a track. This overload throws on
        // failure, so a rename that did not happen fails the test instead of letting it pass by
        // the old name.
        std::filesystem::rename(dir / c.name, dir / (std::string(c.name) + ".moved"));
        const Track* data = image.tracks().track(20, 1);
        ASSERT_NE(data, nullptr) << c.format;
        EXPECT_EQ(data->damage, "") << c.format;
        EXPECT_EQ(data->sectors.size(), 5u) << c.format;
    }
}

}  // namespace
