// Test scenery-disk images made on demand by the project's make_scenery_image
// tool, and the image formats the tests run over.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Runs make_scenery_image --type `type` --out `out` with `options`; false
// with `error` (the tool's exit status) when it fails.
bool makeSceneryImage(const std::string& type, const std::vector<std::string>& options,
                      const std::filesystem::path& out, std::string& error);

// An image format the fixture maker writes and ksconv reads: make_scenery_image's
// --type and the libdsk driver that reads the same files.
struct FixtureFormat {
    const char* type;
    const char* libdskDriver;
};

inline void PrintTo(const FixtureFormat& format, std::ostream* out) {
    *out << format.type;
}

// The formats whose readers ksconv has; each test over fixtures runs on all of them.
inline const std::vector<FixtureFormat>& fixtureFormats() {
    static const std::vector<FixtureFormat> formats = {
        {"imd", "imd"},
        {"edsk", "edsk"},
        {"tele", "tele"},
    };
    return formats;
}
