// Fuzz target: TeleDisk 1.x LZW streams through the decompressor alone, then
// the same bytes as a whole compressed file through the TeleDisk reader.
#include <cstring>
#include <string>
#include <vector>

#include "image/sector/td0_reader.h"
#include "image/sector/teledisk_crc.h"
#include "image/sector/teledisk_lzw.h"
#include "tests/fuzz/reader_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> stream(data, size);
    std::vector<uint8_t> out;
    std::string why;
    const std::size_t limit = 1u << 20;
    if (teledisk_lzw::expand(stream, 12, limit, out, why)) {
        fuzz::require(out.size() <= limit, "the output passed its limit");
    } else {
        fuzz::require(!why.empty() && why.find('\n') == std::string::npos,
                      "a refusal without a one-line message");
    }

    // "td", format version 1.1, no comment, two sides, its CRC right.
    std::vector<uint8_t> file = {'t', 'd', 0, 0, 11, 0, 1, 0, 0, 2, 0, 0};
    const uint16_t crc = teleDiskCrc(std::span(file).first(10));
    file[10] = static_cast<uint8_t>(crc);
    file[11] = static_cast<uint8_t>(crc >> 8);
    file.insert(file.end(), data, data + size);
    static const TeleDiskReader reader;
    fuzz::fuzzReader(reader, file.data(), file.size(), kMaxImageBytes);
    return 0;
}
