// The files of a .zip archive, read through libarchive one at a time, each
// with a cap on what it may inflate to, so that a small archive cannot
// make ksconv hold or work through gigabytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/io/byte_source.h"

// The largest archive opened, and the most all its files may inflate to.
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull * 1024 * 1024;
// More files than this is no disk's capture: 168 tracks and a few notes.
inline constexpr std::size_t kMaxArchiveEntries = 1000;

// Whether `start` (the first bytes of a file) opens a zip archive.
bool looksLikeZip(const std::vector<uint8_t>& start);

// The names of the regular files in the archive `source`. False with `error`.
bool listZip(const ByteSource& source, std::vector<std::string>& names, std::string& error);

// Inflates, one after another, the files whose names `wanted` accepts, each
// capped at `maxEntryBytes`, and hands each to `use` (false from `use` stops
// with its error). False with `error` naming the archive member at fault.
bool readZipEntries(
    const ByteSource& source, const std::function<bool(const std::string&)>& wanted,
    std::size_t maxEntryBytes,
    const std::function<bool(const std::string&, std::vector<uint8_t>&, std::string&)>& use,
    std::string& error);
