// Compressor for TeleDisk's advanced compression, the counterpart of lzhuf::Decoder.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lzhuf {

enum class Matching {
    LiteralsOnly,  // every byte through the adaptive code, no back references
    Greedy,        // the longest match found at each place, 3 to 60 bytes
};

// The compressed stream of `data`, last byte padded with zero bits. Decoding
// it gives `data` and then a few junk bytes, as with TeleDisk's own files.
std::vector<uint8_t> encode(std::span<const uint8_t> data, Matching matching = Matching::Greedy);

}  // namespace lzhuf
