// SHA-256 digests as lower-case hexadecimal, for reports: through Nettle on
// Linux (sha256_nettle.cpp), through the page's portable digest in the page
// (platform/web/sha256_portable.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string sha256Hex(std::span<const uint8_t> bytes);

// The digest of a file's contents, or an empty string when it cannot be read.
std::string sha256OfFile(const std::string& path);
