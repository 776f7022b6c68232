// Hostile image files and the one check each must pass: refused with a message
// naming it, or loaded with nothing a read could take whole, and left unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/sector_map.h"
#include "tests/support/scratch_dir.h"

enum class Expect {
    Refused,              // must not load
    RefusedOrUnreadable,  // may load, but no sector reads whole
    RefusedOrPrefix,      // may load only as a part of `whole`, byte for byte
};

struct HostileFile {
    std::string name;
    std::vector<uint8_t> bytes;
    Expect expect = Expect::RefusedOrUnreadable;
    const SectorMap* whole = nullptr;  // for RefusedOrPrefix
};

// Loads `file`, written into `dir`, and checks the outcome against its expectation.
void expectHandledSafely(const ScratchDir& dir, const HostileFile& file);

// Every regular file in `directory`, each expected refused or unreadable.
std::vector<HostileFile> filesIn(const std::filesystem::path& directory);
