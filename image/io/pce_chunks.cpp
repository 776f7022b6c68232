// The chunked container PCE's sector (PSI) and bitstream (PRI) images share.
#include "image/io/pce_chunks.h"

#include "image/fault_place.h"
#include "image/io/byte_reader.h"

namespace {

// Walks a file held in memory chunk by chunk, handing out a chunk's data only once its size and
// CRC hold. The reader's offset moves on success alone, so a failed next stays at the faulty
// chunk. readPceHeader takes its chunk through the same next and so must be the first call on a
// reader.
constexpr std::size_t kFrameBytes = 12;  // ID, size and CRC

std::string printableId(uint32_t id) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    // IDs shorter than four letters are padded with spaces: "PSI " is shown as "PSI".
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

}  // namespace

uint32_t pceCrc(std::span<const uint8_t> bytes, uint32_t crc) {
    for (const uint8_t byte : bytes) {
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x1EDC6F41u : crc << 1;
        }
    }
    return crc;
}

bool PceChunkReader::next(PceChunk& chunk, std::string& error) {
    ByteReader reader(file_, offset_);
    uint32_t id = 0;
    uint32_t size = 0;
    if (!reader.u32be(id) || !reader.u32be(size)) {
        error = "the file ends at offset " + std::to_string(file_.size()) +
                " without an END chunk (cut short?)";
        return false;
    }
    // Set before the checks below, because their messages place the chunk by these two fields.
    chunk.id = id;
    chunk.offset = offset_;
    std::span<const uint8_t> data;
    uint32_t stored = 0;
    if (!reader.take(size, data) || !reader.u32be(stored)) {
        error = pceChunkPlace(chunk) + ": its " + std::to_string(size) +
                " bytes and CRC run past the end of the " + std::to_string(file_.size()) +
                "-byte file";
        return false;
    }
    // The CRC covers the ID and size as well as the data, hence 8 more bytes; take has already
    // shown that they lie inside the file.
    const uint32_t computed = pceCrc(file_.subspan(offset_, 8 + std::size_t{size}));
    if (stored != computed) {
        error = pceChunkPlace(chunk) + ": CRC is " + hexValue(stored, 8) + ", its bytes give " +
                hexValue(computed, 8);
        return false;
    }
    chunk.data = data;
    // A chunk with 4 data bytes at offset 0 puts the next one at 16.
    offset_ += kFrameBytes + size;
    return true;
}

bool readPceHeader(PceChunkReader& chunks, uint32_t id, const char* name, PceChunk& header,
                   std::string& error) {
    if (!chunks.next(header, error)) {
        return false;
    }
    if (header.id != id || header.data.size() < 4) {
        error = std::string("the file header chunk is not a 4-byte ") + name + " chunk";
        return false;
    }
    // Big-endian, like the container's other numbers; the size check above guarantees both bytes
    // exist.
    const unsigned version = unsigned{header.data[0]} << 8 | header.data[1];
    if (version != 0) {
        error = "format version " + std::to_string(version) + "; only version 0 is known";
        return false;
    }
    return true;
}

std::string pceChunkPlace(const PceChunk& chunk) {
    return "chunk " + printableId(chunk.id) + " at offset " + std::to_string(chunk.offset);
}
