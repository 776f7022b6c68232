// Test scenery-disk images made on demand by the project's make_scenery_image tool.
#include "tests/support/scenery_fixture.h"

#include "tests/support/run_process.h"

// Builds one argument list for the tool and uses it twice: to run it, and in a failure's message
// as the command to repeat.
bool makeSceneryImage(const std::string& type, const std::vector<std::string>& options,
                      const std::filesystem::path& out, std::string& error) {
    std::vector<std::string> words = {KSCONV_TOOLS_DIR "/make_scenery_image", "--type", type,
                                      "--out", out.string()};
    words.insert(words.end(), options.begin(), options.end());
    const ProcessResult result = runProcess(words);
    // A status of -1, when the tool did not exit normally, fails here too; `error` stays untouched
    // on success.
    if (result.status != 0) {
        error = "make_scenery_image failed with status " + std::to_string(result.status) + ": " +
                result.err + repeatHint(words);
        return false;
    }
    return true;
}
