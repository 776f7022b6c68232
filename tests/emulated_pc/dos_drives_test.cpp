// DOS drives as host directories: names, replacement and failures.
#include "emulated_pc/dos_drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/scratch_dir.h"

namespace {

// The two differ in length as well as value. New bytes written over the old file in place would
// leave 3000 - 2048 = 952 old bytes at the end, which the comparison would show.
const std::vector<uint8_t> kOld(3000, 0x11);
const std::vector<uint8_t> kNew(2048, 0x22);

TEST(DosDrives, CreateWriteCloseStoresTheNameInUpperCase) {
    ScratchDir dir;
    DosDrives drives({{'C', dir.path()}});
    uint16_t handle = 0;
    std::string why;
    // The calls on DosDrives return true for failure and then explain it in why, hence
    // ASSERT_FALSE for success.
    ASSERT_FALSE(drives.create("C:scenery.A", handle, why)) << why;
    uint16_t taken = 0;
    ASSERT_FALSE(drives.write(handle, kNew.data(), 1024, taken, why)) << why;
    ASSERT_FALSE(drives.write(handle, kNew.data() + 1024, 1024, taken, why)) << why;
    // The count belongs to the last write alone and is not a running total, which would be 2048.
    EXPECT_EQ(taken, 1024);
    ASSERT_FALSE(drives.close(handle, why)) << why;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SCENERY.A"});
    EXPECT_EQ(readFileBytes(dir / "SCENERY.A"), kNew);
    // The closed file is listed once, with the bytes of both writes added up.
    ASSERT_EQ(drives.completed().size(), 1u);
    EXPECT_EQ(drives.completed()[0].bytes, 2048u);
}

TEST(DosDrives, AnOldFileStaysWholeUntilTheNewOneIsComplete) {
    // The host may tell names apart by case where DOS does not, so each spelling must be found as
    // the same file.
    for (const char* existing : {"SCENERY.A", "scenery.a", "Scenery.A"}) {
        ScratchDir dir;
        writeFileBytes(dir / existing, kOld);
        DosDrives drives({{'D', dir.path()}});
        uint16_t handle = 0;
        uint16_t taken = 0;
        std::string why;
        ASSERT_FALSE(drives.create("D:scenery.A", handle, why)) << why;
        ASSERT_FALSE(drives.write(handle, kNew.data(), 2048, taken, why)) << why;
        // All new bytes have been handed over, but the old file must be intact until close puts
        // them in its place.
        EXPECT_EQ(readFileBytes(dir / existing), kOld) << existing;
        ASSERT_FALSE(drives.close(handle, why)) << why;
        // The same file, whatever the case of its name, now holds the new bytes.
        EXPECT_EQ(dir.names(), std::vector<std::string>{existing});
        EXPECT_EQ(readFileBytes(dir / existing), kNew) << existing;
    }
}

TEST(DosDrives, AnAbandonedFileLeavesNothingBehind) {
    ScratchDir dir;
    writeFileBytes(dir / "SCENERY.TH", kOld);
    {
        // The inner scope destroys the drives before the folder is checked, so neither the abandon
        // nor the destructor may leave a file.
        DosDrives drives({{'C', dir.path()}});
        uint16_t handle = 0;
        uint16_t taken = 0;
        std::string why;
        ASSERT_FALSE(drives.create("C:scenery.TH", handle, why)) << why;
        ASSERT_FALSE(drives.write(handle, kNew.data(), 1024, taken, why)) << why;
        drives.abandonOpenFiles();
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SCENERY.TH"});
    EXPECT_EQ(readFileBytes(dir / "SCENERY.TH"), kOld);
}

TEST(DosDrives, CreateRefusals) {
    ScratchDir dir;
    // A folder with a valid DOS name, for the last case: the name passes, but what stands there
    // cannot be replaced.
    std::filesystem::create_directory(dir / "SCENERY.B");
    DosDrives drives({{'C', dir.path()}});
    struct Case {
        const char* name;
        const char* because;
    };
    const Case cases[] = {
        {"E:scenery.A", "DOS drive E is not mapped (use --dir E=DIR)"},
        {"C:../x.A", "not a DOS file name"},
        {"C:a/b.A", "not a DOS file name"},
        {"C:scenery.ABCD", "not a DOS file name"},
        {"C:", "not a drive letter and a file name"},
        {"C:scenery.B", "is not a file"},
    };
    for (const Case& c : cases) {
        uint16_t handle = 0;
        std::string why;
        EXPECT_TRUE(drives.create(c.name, handle, why)) << c.name;
        // Only part of the message is compared, as the rest may hold the name or path.
        EXPECT_NE(why.find(c.because), std::string::npos) << c.name << ": " << why;
    }
    // No refused create may leave a temporary file either.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SCENERY.B"});
}

// An input is never replaced: a protected file by whatever name reaches it,
// and a protected name in a folder even before a file stands there.
TEST(DosDrives, ProtectedFilesAreNeverReplaced) {
    ScratchDir dir;
    writeFileBytes(dir / "image.imd", {1, 2, 3});
    // A second name for the same file. Comparing paths would not reveal that SCENERY.A is the
    // image; device and inode do.
    std::filesystem::create_hard_link(dir / "image.imd", dir / "SCENERY.A");
    struct stat image {};
    struct stat folder {};
    ASSERT_EQ(::stat((dir / "image.imd").c_str(), &image), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    DosDrives drives({{'C', dir.path()}});
    drives.protect("the disk image in drive A", {image.st_dev, image.st_ino});
    // SCENERY.TH does not exist yet and so has no inode, which is why it is protected by its
    // folder's identity and its name.
    drives.protectEntry("the run report", {folder.st_dev, folder.st_ino}, "SCENERY.TH");
    const struct {
        const char* name;
        // The sentence is appended to the folder as if it were a file name, which yields the full
        // path followed by the text.
        std::string because;
    } cases[] = {
        {"C:scenery.A", dir / "SCENERY.A is the disk image in drive A"},
        {"C:scenery.TH", dir / "SCENERY.TH is the run report"},
    };
    for (const auto& c : cases) {
        uint16_t handle = 0;
        std::string why;
        EXPECT_TRUE(drives.create(c.name, handle, why)) << c.name;
        EXPECT_EQ(why, c.because + ", which ksconv never writes over") << c.name;
    }
    EXPECT_EQ(readFileBytes(dir / "image.imd"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"SCENERY.A", "image.imd"}));
    uint16_t handle = 0;
    std::string why;
    // Another name in the same folder must still be accepted: protection covers the entry, not the
    // folder.
    EXPECT_FALSE(drives.create("C:scenery.H", handle, why)) << why;
    drives.abandonOpenFiles();
}

}  // namespace

namespace {

// The machine learns of every temporary file while it exists, so that it can
// remove it on any way out; a close or an abandon ends that.
TEST(DosDrives, TellsTheHookOfEachTemporaryFile) {
    for (const bool closeIt : {true, false}) {
        ScratchDir dir;
        // Declared before the drives, whose hook refers to it, so it is destroyed after them.
        std::vector<std::pair<std::string, bool>> told;
        DosDrives drives({{'C', dir.path()}}, [&](const std::string& path, bool exists) {
            told.emplace_back(path, exists);
        });
        uint16_t handle = 0;
        std::string why;
        ASSERT_FALSE(drives.create("C:scenery.A", handle, why)) << why;
        // The hook must be told at create, before any byte is written.
        ASSERT_EQ(told.size(), 1u);
        EXPECT_TRUE(told[0].second);
        EXPECT_EQ(::access(told[0].first.c_str(), F_OK), 0) << told[0].first;
        if (closeIt) {
            ASSERT_FALSE(drives.close(handle, why)) << why;
        } else {
            drives.abandonOpenFiles();
        }
        ASSERT_EQ(told.size(), 2u);
        // The second notice must carry the very path of the first, or the listener could not match
        // them.
        EXPECT_EQ(told[1], std::make_pair(told[0].first, false));
        // Gone in both runs: after a close the data stands under its DOS name, after an abandon
        // nowhere.
        EXPECT_NE(::access(told[0].first.c_str(), F_OK), 0);
    }
}

}  // namespace
