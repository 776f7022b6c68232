// Protocol Buffers' wire format read field by field from a file, each length
// checked against the message that holds it, without reading the contents
// of the fields a reader skips or reads later.
#pragma once

#include <cstdint>
#include <string>

#include "image/io/byte_source.h"

class ProtobufFields {
  public:
    enum class Wire : uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

    struct Field {
        std::uint32_t number = 0;
        Wire wire = Wire::Varint;
        std::uint64_t value = 0;   // a varint's or fixed field's value
        std::uint64_t offset = 0;  // where the field's tag starts
        std::uint64_t start = 0;   // of a Bytes field's contents
        std::uint64_t length = 0;  // of a Bytes field's contents
    };

    // The message from `start` for `length` bytes of `source`, which holds them.
    ProtobufFields(const ByteSource& source, std::uint64_t start, std::uint64_t length)
        : source_(source), at_(start), end_(start + length) {}

    // The next field, or false at the end of the message (`error` empty) or
    // when the field is malformed or runs past the message (`error` says how).
    bool next(Field& field, std::string& error);

  private:
    bool varint(std::uint64_t& value, std::string& error);

    const ByteSource& source_;
    std::uint64_t at_;
    std::uint64_t end_;
};
