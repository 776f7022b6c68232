// A temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

// Makes a fresh directory on construction, hands out paths inside it and deletes it on
// destruction; an empty `path_` means none was made and nothing is to be removed.
class ScratchDir {
  public:
    ScratchDir() {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a string that
        // can be changed.
        std::string pattern = (std::filesystem::temp_directory_path() / "ksconv-test-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;  // stays empty when no directory could be made
        }
    }
    ~ScratchDir() {
        if (path_.empty()) {
            return;
        }
        std::error_code ignored;
        // A test may have taken away the owner's rights on the directory, and its entries could
        // not be removed without them.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // The names in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            result.push_back(entry.path().filename().string());
        }
        std::sort(result.begin(), result.end());
        return result;
    }

  private:
    std::string path_;
};
