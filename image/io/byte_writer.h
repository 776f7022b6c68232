// The one way image writers put bytes into a file: fields appended at the
// end, or set again at a place already written (an offset table, a length,
// a checksum known only later), in either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class ByteWriter {
  public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Where the next appended byte goes: the size written so far.
    std::size_t offset() const { return out_.size(); }

    ByteWriter& u8(uint8_t value) {
        out_.push_back(value);
        return *this;
    }
    ByteWriter& u16le(uint16_t value) { return number(2, false, value); }
    ByteWriter& u32le(uint32_t value) { return number(4, false, value); }
    ByteWriter& u16be(uint16_t value) { return number(2, true, value); }
    ByteWriter& u32be(uint32_t value) { return number(4, true, value); }

    ByteWriter& bytes(std::span<const uint8_t> values) {
        out_.insert(out_.end(), values.begin(), values.end());
        return *this;
    }
    // The characters of `text`, without a terminator.
    ByteWriter& text(std::string_view text) {
        out_.insert(out_.end(), text.begin(), text.end());
        return *this;
    }
    // `count` bytes of `value`.
    ByteWriter& fill(uint8_t value, std::size_t count) {
        out_.insert(out_.end(), count, value);
        return *this;
    }

    // Fields at `at`, inside what is already written (std::out_of_range otherwise).
    void u8At(std::size_t at, uint8_t value) { out_.at(at) = value; }
    void u16leAt(std::size_t at, uint16_t value) { numberAt(at, 2, false, value); }
    void u32leAt(std::size_t at, uint32_t value) { numberAt(at, 4, false, value); }
    void u16beAt(std::size_t at, uint16_t value) { numberAt(at, 2, true, value); }
    void u32beAt(std::size_t at, uint32_t value) { numberAt(at, 4, true, value); }
    void bytesAt(std::size_t at, std::span<const uint8_t> values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            out_.at(at + i) = values[i];
        }
    }

  private:
    ByteWriter& number(std::size_t length, bool bigEndian, uint32_t value) {
        out_.resize(out_.size() + length);
        numberAt(out_.size() - length, length, bigEndian, value);
        return *this;
    }

    void numberAt(std::size_t at, std::size_t length, bool bigEndian, uint32_t value) {
        for (std::size_t i = 0; i < length; ++i) {
            const std::size_t shift = 8 * (bigEndian ? length - 1 - i : i);
            out_.at(at + i) = static_cast<uint8_t>(value >> shift);
        }
    }

    std::vector<uint8_t>& out_;
};
