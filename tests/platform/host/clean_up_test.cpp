// The host's clean-up on a termination signal: the DOS drives' temporary
// scenery file goes, and the file it was to replace stays as it was.
#include "platform/host/clean_up.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "emulated_pc/dos_drives.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::vector<uint8_t> kOld(3000, 0x11);
const std::vector<uint8_t> kNew(2048, 0x22);

TEST(DosDrives, ATerminationSignalLeavesNoTemporaryFile) {
    ScratchDir dir;
    writeFileBytes(dir / "SCENERY.A", kOld);
    const pid_t child = ::fork();
    if (child == 0) {
        DosDrives drives({{'C', dir.path()}}, cleanup::temporarySceneryFile);
        uint16_t handle = 0;
        uint16_t taken = 0;
        std::string why;
        if (!drives.create("C:scenery.A", handle, why) &&
            !drives.write(handle, kNew.data(), 1024, taken, why)) {
            ::raise(SIGTERM);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not end by the signal";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"SCENERY.A"});
    EXPECT_EQ(readFileBytes(dir / "SCENERY.A"), kOld);
}

}  // namespace
