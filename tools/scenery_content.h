// Synthetic, deterministic contents of a test scenery disk: where each block
// lies and the bytes of every block and boot sector, each labelled by number.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scenery {

inline constexpr unsigned kCylinders = 40;
inline constexpr unsigned kHeads = 2;

// The boot track: cylinder 0 head 0, nine 512-byte sectors numbered 1 to 9.
inline constexpr unsigned kBootSectors = 9;
inline constexpr unsigned kBootSectorSize = 512;
inline constexpr unsigned kBootSizeCode = 2;
inline constexpr unsigned kFirstBootId = 1;
// The first boot sector ID on a disk whose boot track must not be found by
// a read of sectors 1 to 8: the same nine sectors, numbered 11 to 19.
inline constexpr unsigned kUnfindableBootId = 11;

// Data tracks: five 1024-byte sectors numbered 101 to 105, on head 0
// cylinders 1 to 39, then head 1 cylinders 0 to 39.
inline constexpr unsigned kBlocksPerTrack = 5;
inline constexpr unsigned kBlockSize = 1024;
inline constexpr unsigned kBlockSizeCode = 3;
inline constexpr unsigned kFirstBlockId = 101;
inline constexpr unsigned kDataTracks = (kCylinders - 1) + kCylinders;
inline constexpr unsigned kTotalBlocks = kDataTracks * kBlocksPerTrack;  // 395
// The blocks a conversion reads: 0 to 254.
inline constexpr unsigned kConvertedBlocks = 255;

struct Place {
    uint8_t cylinder;
    uint8_t head;
    uint8_t sectorId;
};

constexpr Place blockPlace(unsigned block) {
    const unsigned track = block / kBlocksPerTrack + 1;
    const unsigned id = kFirstBlockId + block % kBlocksPerTrack;
    if (track < kCylinders) {
        return {static_cast<uint8_t>(track), 0, static_cast<uint8_t>(id)};
    }
    return {static_cast<uint8_t>(track - kCylinders), 1, static_cast<uint8_t>(id)};
}

// The block a data sector holds, or -1 when (cylinder, head, id) is not one.
constexpr int blockAt(unsigned cylinder, unsigned head, unsigned sectorId) {
    if (cylinder >= kCylinders || head >= kHeads || sectorId < kFirstBlockId ||
        sectorId >= kFirstBlockId + kBlocksPerTrack || (cylinder == 0 && head == 0)) {
        return -1;
    }
    const unsigned track = head == 0 ? cylinder : cylinder + kCylinders;
    return static_cast<int>((track - 1) * kBlocksPerTrack + (sectorId - kFirstBlockId));
}

namespace detail {

// A well-mixed byte for (a, b, c): neighbouring blocks and offsets differ.
constexpr uint8_t mix(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t x = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return static_cast<uint8_t>(x);
}

// "<prefix>NNN" with a three-digit number, then a CR LF.
constexpr std::array<char, 24> label(const char* prefix, unsigned number) {
    std::array<char, 24> text{};
    unsigned n = 0;
    while (prefix[n] != '\0') {
        text[n] = prefix[n];
        ++n;
    }
    text[n++] = static_cast<char>('0' + number / 100 % 10);
    text[n++] = static_cast<char>('0' + number / 10 % 10);
    text[n++] = static_cast<char>('0' + number % 10);
    text[n++] = '\r';
    text[n++] = '\n';
    return text;
}

constexpr unsigned labelLength(const char* prefix) {
    unsigned n = 0;
    while (prefix[n] != '\0') {
        ++n;
    }
    return n + 5;
}

inline constexpr const char* kBlockPrefix = "KESTRANE BLOCK ";
inline constexpr const char* kBootPrefix = "KESTRANE BOOT ";

}  // namespace detail

// Byte `offset` of block `block`: "KESTRANE BLOCK 123\r\n", then mixed bytes.
constexpr uint8_t blockByte(unsigned block, unsigned offset) {
    if (offset < detail::labelLength(detail::kBlockPrefix)) {
        return static_cast<uint8_t>(detail::label(detail::kBlockPrefix, block)[offset]);
    }
    return detail::mix(block, offset, 0x4B53u);
}

// Byte `offset` of boot sector `sector` (1 to 9): "KESTRANE BOOT 001\r\n", then mixed bytes.
constexpr uint8_t bootByte(unsigned sector, unsigned offset) {
    if (offset < detail::labelLength(detail::kBootPrefix)) {
        return static_cast<uint8_t>(detail::label(detail::kBootPrefix, sector)[offset]);
    }
    return detail::mix(sector, offset, 0xB007u);
}

inline std::vector<uint8_t> blockData(unsigned block) {
    std::vector<uint8_t> data(kBlockSize);
    for (unsigned i = 0; i < kBlockSize; ++i) {
        data[i] = blockByte(block, i);
    }
    return data;
}

inline std::vector<uint8_t> bootSectorData(unsigned sector) {
    std::vector<uint8_t> data(kBootSectorSize);
    for (unsigned i = 0; i < kBootSectorSize; ++i) {
        data[i] = bootByte(sector, i);
    }
    return data;
}

// The block number a block's label names, or -1 when `data` carries no block label.
inline int labelledBlock(const std::vector<uint8_t>& data) {
    const std::string prefix = detail::kBlockPrefix;
    if (data.size() < prefix.size() + 3 ||
        !std::equal(prefix.begin(), prefix.end(), data.begin())) {
        return -1;
    }
    int number = 0;
    for (std::size_t i = prefix.size(); i < prefix.size() + 3; ++i) {
        if (data[i] < '0' || data[i] > '9') {
            return -1;
        }
        number = number * 10 + (data[i] - '0');
    }
    return number;
}

}  // namespace scenery
