// Finding programs on PATH, and the DOSBox settings the tests start from.
#include "tests/support/dosbox.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/files.h"

// Looks through PATH for a program this process may execute, and assembles the DOSBox settings
// text; an unset PATH counts as empty, and empty entries are skipped rather than taken as the
// current folder.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string dosboxSettings() {
    return readFileText(KSCONV_SOURCE_DIR "/tools/dosbox/dosbox.conf") + "[autoexec]\n@echo off\n";
}
