// The chunked container PCE's sector (PSI) and bitstream (PRI) images share:
// each chunk a 4-byte ID, a 4-byte size, its data and a CRC-32 over all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The CRC every chunk ends with: polynomial 1EDC6F41h, most significant bit
// first, starting from 0, no final XOR; big-endian in the file.
uint32_t pceCrc(std::span<const uint8_t> bytes, uint32_t crc = 0);

// A chunk ID from its four letters, as it reads big-endian from the file.
constexpr uint32_t pceChunkId(const char (&name)[5]) {
    return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
           uint32_t{static_cast<uint8_t>(name[1])} << 16 |
           uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

struct PceChunk {
    uint32_t id = 0;
    std::size_t offset = 0;  // of its ID in the file
    std::span<const uint8_t> data;
};

// The chunks of a file one after the other, each checked whole (its size
// inside the file, its CRC) before it is handed out.
class PceChunkReader {
  public:
    explicit PceChunkReader(std::span<const uint8_t> file) : file_(file) {}

    // The next chunk; false with `error` when the file ends before one, or
    // it runs past the end, or its CRC fails.
    bool next(PceChunk& chunk, std::string& error);

  private:
    std::span<const uint8_t> file_;
    std::size_t offset_ = 0;
};

// The chunk every image opens with: `id` (named `name` in messages, such as
// "PSI"), at least 4 bytes, format version 0 in its first two. False with
// `error` otherwise; `header` is the chunk read.
bool readPceHeader(PceChunkReader& chunks, uint32_t id, const char* name, PceChunk& header,
                   std::string& error);

// "chunk SECT at offset 1234": how messages name a chunk.
std::string pceChunkPlace(const PceChunk& chunk);
