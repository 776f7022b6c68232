// The one way image readers take bytes from a file: every field is checked
// against what is left before it is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> bytes, std::size_t offset = 0)
        : bytes_(bytes), offset_(offset <= bytes.size() ? offset : bytes.size()) {}

    std::size_t offset() const { return offset_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ == bytes_.size(); }

    // Moves to `offset`; false (and no move) past the end.
    bool seek(std::size_t offset) {
        if (offset > bytes_.size()) {
            return false;
        }
        offset_ = offset;
        return true;
    }

    bool skip(std::size_t length) {
        if (length > remaining()) {
            return false;
        }
        offset_ += length;
        return true;
    }

    // The next `length` bytes, or false when fewer are left (nothing taken).
    bool take(std::size_t length, std::span<const uint8_t>& field) {
        if (length > remaining()) {
            return false;
        }
        field = bytes_.subspan(offset_, length);
        offset_ += length;
        return true;
    }

    bool u8(uint8_t& value) { return number(1, false, value); }
    bool u16le(uint16_t& value) { return number(2, false, value); }
    bool u32le(uint32_t& value) { return number(4, false, value); }
    bool u16be(uint16_t& value) { return number(2, true, value); }
    bool u32be(uint32_t& value) { return number(4, true, value); }

    // Whether the file holds `length` bytes from `offset`, without overflow.
    static bool holds(std::span<const uint8_t> bytes, std::size_t offset, std::size_t length) {
        return offset <= bytes.size() && length <= bytes.size() - offset;
    }

    // Whether the file begins with the bytes of `tag` (a signature).
    static bool startsWith(std::span<const uint8_t> bytes, std::string_view tag) {
        if (bytes.size() < tag.size()) {
            return false;
        }
        for (std::size_t i = 0; i < tag.size(); ++i) {
            if (bytes[i] != static_cast<uint8_t>(tag[i])) {
                return false;
            }
        }
        return true;
    }

    // Little-endian fields at a place already known to be inside `bytes`.
    static uint16_t u16leAt(std::span<const uint8_t> bytes, std::size_t at) {
        return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    static uint32_t u32leAt(std::span<const uint8_t> bytes, std::size_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    }

  private:
    template <typename T>
    bool number(std::size_t length, bool bigEndian, T& value) {
        std::span<const uint8_t> field;
        if (!take(length, field)) {
            return false;
        }
        uint32_t result = 0;
        for (std::size_t i = 0; i < length; ++i) {
            const uint32_t byte = field[bigEndian ? i : length - 1 - i];
            result = result << 8 | byte;
        }
        value = static_cast<T>(result);
        return true;
    }

    std::span<const uint8_t> bytes_;
    std::size_t offset_;
};
