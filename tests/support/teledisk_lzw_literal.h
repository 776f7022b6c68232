// TeleDisk 1.x compressed files made the plainest way: every byte its own LZW code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/sector/teledisk_crc.h"
#include "image/sector/teledisk_lzw.h"

// Blocks of at most 4096 codes, each code a single byte (a valid stream: the
// entries each code adds are simply never used); an odd last code of a block
// in a 16-bit word of its own.
inline std::vector<uint8_t> lzwLiteralStream(std::span<const uint8_t> plain) {
    std::vector<uint8_t> out;
    for (std::size_t start = 0; start < plain.size(); start += teledisk_lzw::kMaxCodes) {
        const std::size_t count =
            std::min<std::size_t>(teledisk_lzw::kMaxCodes, plain.size() - start);
        out.push_back(static_cast<uint8_t>(count * 3));
        out.push_back(static_cast<uint8_t>(count * 3 >> 8));
        for (std::size_t i = 0; i < count; i += 2) {
            const unsigned first = plain[start + i];
            if (i + 1 == count) {
                out.push_back(static_cast<uint8_t>(first));
                out.push_back(0);
            } else {
                const unsigned second = plain[start + i + 1];
                out.push_back(static_cast<uint8_t>(first));
                out.push_back(static_cast<uint8_t>(second << 4));
                out.push_back(static_cast<uint8_t>(second >> 4));
            }
        }
    }
    return out;
}

// A plain ("TD") TeleDisk file turned into one with the old compression:
// signature "td", format version 1.1, header CRC made right.
inline std::vector<uint8_t> asLzwTeleDisk(const std::vector<uint8_t>& plainFile) {
    if (plainFile.size() < 12) {
        return plainFile;
    }
    std::vector<uint8_t> file(plainFile.begin(), plainFile.begin() + 12);
    file[0] = 't';
    file[1] = 'd';
    file[4] = 11;
    const uint16_t crc = teleDiskCrc(std::span(file).first(10));
    file[10] = static_cast<uint8_t>(crc);
    file[11] = static_cast<uint8_t>(crc >> 8);
    const std::vector<uint8_t> stream = lzwLiteralStream(std::span(plainFile).subspan(12));
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}
