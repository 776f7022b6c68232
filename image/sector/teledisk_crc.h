// The 16-bit CRC every TeleDisk image check uses (polynomial 0xA097, MSB first).
#pragma once

#include <cstdint>
#include <span>

// Continues `crc` over `bytes`; start with 0 for a fresh check.
constexpr uint16_t teleDiskCrc(std::span<const uint8_t> bytes, uint16_t crc = 0) {
    for (const uint8_t byte : bytes) {
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0xA097)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}
