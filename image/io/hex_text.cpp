// Bytes as lower-case hexadecimal.
#include "image/io/hex_text.h"

// The high half of each byte comes first: 0x4F gives "4f", and no bytes give an empty string.
std::string toHex(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}
