// Host paths as text: well-formed UTF-8 kept, anything else replaced.
#include "outcome/readable_path.h"

#include <cstdint>

#include "image/io/hex_text.h"

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(const std::string& bytes, std::size_t at) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and miss
    // the range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so the range begins at 0xC2. They
    // and a stray continuation byte, 0x80 to 0xBF, end in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // This has to come before the later bytes are looked at: a sequence cut off by the end of the
    // string counts as malformed.
    if (at + length > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

bool isUtf8(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string readableUtf8(const std::string& bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, at);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Just one byte is passed over, so the next gets its own test: E2 82 41 becomes two
            // replacement characters and then A.
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

std::string hexBytes(const std::string& bytes) {
    return toHex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
