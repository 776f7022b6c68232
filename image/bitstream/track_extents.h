// The byte ranges a bitstream image's track table hands out, so that a table
// whose entries point into the header, the table or each other is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TrackExtents {
  public:
    // Bytes before `reserved` (header and table) belong to no track.
    explicit TrackExtents(std::size_t reserved) : reserved_(reserved) {}

    // Claims [begin, end) for the track named `place`; false with `error`
    // when it reaches into the header or table or into a range already claimed.
    bool claim(std::size_t begin, std::size_t end, const std::string& place, std::string& error);

  private:
    struct Extent {
        std::size_t begin;
        std::size_t end;
        std::string place;
    };
    std::size_t reserved_;
    std::vector<Extent> claimed_;
};

// A byte with its bits in the opposite order (for formats that store the
// earliest cell in the least significant bit).
constexpr uint8_t reversedBits(uint8_t byte) {
    byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
    byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
    byte = static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
    return byte;
}
