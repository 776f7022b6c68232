// TeleDisk 1.x advanced compression: 12-bit LZW codes in blocks, each with a dictionary of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace teledisk_lzw {

// At most this many codes in a block, and entries in its dictionary.
inline constexpr unsigned kMaxCodes = 4096;

// Expands the whole stream `input` (the file after its 12-byte header, which
// starts at `fileOffset` in the file) into `output`, never past `outputLimit`
// bytes. False with `why` naming the block and the file offset at fault.
//
// The stream is a series of blocks: a 16-bit little-endian word holding three
// times the number of codes, then the codes, two to every three bytes (the
// first in the low 12 bits), an odd last code in a 16-bit word of its own.
// Each block starts a new dictionary of the 256 single bytes; its first code
// is one of those, and every following code adds an entry.
bool expand(std::span<const uint8_t> input, std::size_t fileOffset, std::size_t outputLimit,
            std::vector<uint8_t>& output, std::string& why);

}  // namespace teledisk_lzw
