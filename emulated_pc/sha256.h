// SHA-256 digests as lower-case hexadecimal, for reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string sha256Hex(std::span<const uint8_t> bytes);

// The digest of a file's contents, or an empty string when it cannot be read.
std::string sha256OfFile(const std::string& path);
