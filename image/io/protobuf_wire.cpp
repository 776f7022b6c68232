// Protocol Buffers' wire format, field by field.
#include "image/io/protobuf_wire.h"

#include <algorithm>
#include <array>

namespace {

// Reads one message's fields in order, keeping only the current position and the message's end
// between calls. next reads a tag and then what its wire type calls for, with varint decoding
// tags, plain numbers and lengths alike. The contents of a Bytes field are stepped over, not read;
// its start and length are enough to open a nested message as another ProtobufFields.
constexpr std::size_t kLongestVarint = 10;

}  // namespace

bool ProtobufFields::varint(std::uint64_t& value, std::string& error) {
    std::array<uint8_t, kLongestVarint> bytes{};
    // Fewer than ten bytes may be left in the message; with none left the loop below never runs
    // and the call fails.
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kLongestVarint, end_ - at_));
    if (!source_.read(at_, std::span(bytes).first(length))) {
        error = "at byte " + std::to_string(at_) + ": the file cannot be read";
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t byte = bytes[i];
        // Nine bytes carry 63 bits, so the tenth can add only one more: 0 or 1, with no
        // continuation flag.
        if (i == kLongestVarint - 1 && byte > 1) {
            break;  // more than 64 bits
        }
        // The lowest seven bits come first: AC 02 gives 0x2C | 2 << 7 = 300.
        value |= std::uint64_t{byte & 0x7fu} << (7 * i);
        if ((byte & 0x80) == 0) {
            at_ += i + 1;
            return true;
        }
    }
    error = "at byte " + std::to_string(at_) + ": a number runs past its message or 64 bits";
    return false;
}

bool ProtobufFields::next(Field& field, std::string& error) {
    // Lets the caller tell the end of the message, false with no error, from a fault.
    error.clear();
    if (at_ >= end_) {
        return false;
    }
    field = Field{};
    field.offset = at_;
    std::uint64_t tag = 0;
    if (!varint(tag, error)) {
        return false;
    }
    // The low three bits are the wire type: tag 0x12 is field 2, type 2.
    const std::uint64_t number = tag >> 3;
    if (number == 0 || number > UINT32_MAX) {
        error = "at byte " + std::to_string(field.offset) + ": field number " +
                std::to_string(number) + ", which no message has";
        return false;
    }
    field.number = static_cast<std::uint32_t>(number);
    const auto wire = static_cast<uint8_t>(tag & 7);
    const std::string place =
        "at byte " + std::to_string(field.offset) + ": field " + std::to_string(field.number) + " ";
    switch (wire) {
        case 0:
            field.wire = Wire::Varint;
            return varint(field.value, error);
        case 1:
        case 5: {
            field.wire = wire == 1 ? Wire::Fixed64 : Wire::Fixed32;
            const std::size_t size = wire == 1 ? 8 : 4;
            std::array<uint8_t, 8> bytes{};
            if (size > end_ - at_ || !source_.read(at_, std::span(bytes).first(size))) {
                error = place + "runs past the end of its message";
                return false;
            }
            // Fixed values are little-endian, so byte i lands at bit 8 * i.
            for (std::size_t i = 0; i < size; ++i) {
                field.value |= std::uint64_t{bytes[i]} << (8 * i);
            }
            at_ += size;
            return true;
        }
        case 2:
            field.wire = Wire::Bytes;
            if (!varint(field.length, error)) {
                return false;
            }
            // Compared with the room left, since at_ plus a huge 64-bit length could wrap round
            // and pass.
            if (field.length > end_ - at_) {
                error = place + "says it holds " + std::to_string(field.length) +
                        " bytes, more than its message has left (" + std::to_string(end_ - at_) +
                        ")";
                return false;
            }
            field.start = at_;
            at_ += field.length;
            return true;
        default:
            error = place + "has wire type " + std::to_string(wire) +
                    " (a group or unknown), which ksconv does not read";
            return false;
    }
}
