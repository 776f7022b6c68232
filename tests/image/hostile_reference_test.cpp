// The shared hostile image files through the whole loading path and through
// the ksconv program: each refused, naming the file, and left unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/image/hostile_files.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(HostileImages, SharedHostileFiles) {
    const fs::path directory = fs::path(KSCONV_SHARED_DIR) / "hostile-images";
    if (!fs::is_directory(directory)) {
        GTEST_SKIP() << "no shared hostile images at " << directory;
    }
    const std::vector<HostileFile> files = filesIn(directory);
    ASSERT_FALSE(files.empty()) << directory;
    ScratchDir dir;
    for (const HostileFile& file : files) {
        expectHandledSafely(dir, file);
    }
}

// The ksconv program itself on each file: exit status 2, one line on standard
// error naming the file, nothing on standard output, no file written.
TEST(HostileImages, KsconvRefusesEachSharedFile) {
    const fs::path directory = fs::path(KSCONV_SHARED_DIR) / "hostile-images";
    if (!fs::is_directory(directory)) {
        GTEST_SKIP() << "no shared hostile images at " << directory;
    }
    ScratchDir dir;
    const std::string work = dir / "work";
    fs::create_directory(work);
    for (const HostileFile& file : filesIn(directory)) {
        const std::string path = dir / file.name;
        writeFileBytes(path, file.bytes);
        const std::vector<std::string> command = {kKsconv, path, "--keys", "\\e"};
        const ProcessResult r = runProcess(command, "", work);
        ASSERT_NE(r.status, -1) << file.name << ": " << repeatHint(command);
        EXPECT_EQ(r.status, 2) << file.name;
        EXPECT_TRUE(r.out.empty()) << file.name;
        const std::string& message = r.err;
        EXPECT_NE(message.find(path), std::string::npos) << file.name << ": " << message;
        ASSERT_FALSE(message.empty());
        EXPECT_EQ(message.find('\n'), message.size() - 1) << file.name << ": " << message;
        EXPECT_TRUE(fs::is_empty(work)) << file.name << " left a file behind";
        EXPECT_TRUE(readFileBytes(path) == file.bytes) << file.name << " changed";
        fs::remove(path);
    }
}

}  // namespace
