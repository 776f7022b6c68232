// Zip archives for tests, written through libarchive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The bytes of a zip archive holding `members` (name, contents), deflated.
std::vector<uint8_t> zipArchive(
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members);
