// Test scenery-disk images made on demand by the project's make_scenery_image tool.
#include "tests/support/scenery_fixture.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

bool makeSceneryImage(const std::string& type, const std::vector<std::string>& options,
                      const std::filesystem::path& out, std::string& error) {
    const std::string tool = KSCONV_BINARY_DIR "/tools/make_scenery_image";
    std::vector<std::string> words = {tool, "--type", type, "--out", out.string()};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        error = "cannot run " + tool + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "lost " + tool + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const std::string& word : words) {
            command += (command.empty() ? "" : " ") + word;
        }
        error = command + " failed with status " + std::to_string(status);
        return false;
    }
    return true;
}
