// TeleDisk 1.x advanced compression: 12-bit LZW codes in blocks, each with a dictionary of its own.
#include "image/sector/teledisk_lzw.h"

#include <array>

#include "image/io/byte_reader.h"

namespace teledisk_lzw {

namespace {

// Turns a stream of packed code blocks into plain bytes. expand() walks the blocks, checks each
// length word and takes the packed bytes it calls for; expandBlock() then draws codes from a
// CodeReader and appends their strings to the one output vector all blocks share. Each block
// builds its Dictionary anew, so no code refers to an earlier block. The first failure ends the
// walk with `why` set, and `output` may then hold what was expanded before it.
constexpr unsigned kSingleBytes = 256;

// An entry is its prefix entry plus one last byte; strings are spelled out
// backwards from the last byte.
struct Entry {
    uint16_t prefix;
    uint16_t length;
    uint8_t last;
    // Copied from the prefix on creation, so a string's first byte is known without walking its
    // chain.
    uint8_t first;
};

class Dictionary {
  public:
    Dictionary() {
        for (unsigned byte = 0; byte < kSingleBytes; ++byte) {
            entries_[byte] = {0, 1, static_cast<uint8_t>(byte), static_cast<uint8_t>(byte)};
        }
    }

    unsigned size() const { return size_; }
    const Entry& operator[](unsigned code) const { return entries_[code]; }

    // Once all 4096 entries exist, further additions are dropped and codes keep using the full
    // table. `prefix` must name an existing entry.
    void add(unsigned prefix, uint8_t last) {
        if (size_ < kMaxCodes) {
            const Entry& p = entries_[prefix];
            entries_[size_++] = {static_cast<uint16_t>(prefix), static_cast<uint16_t>(p.length + 1),
                                 last, p.first};
        }
    }

    // Appends entry `code`'s string to `output`.
    void spell(unsigned code, std::vector<uint8_t>& output) const {
        const std::size_t end = output.size() + entries_[code].length;
        output.resize(end);
        std::size_t at = end;
        // The stored length ends the walk, not the prefix: a single byte has prefix 0, which is
        // itself a valid entry.
        for (unsigned length = entries_[code].length; length > 0; --length) {
            output[--at] = entries_[code].last;
            code = entries_[code].prefix;
        }
    }

  private:
    std::array<Entry, kMaxCodes> entries_{};
    unsigned size_ = kSingleBytes;
};

// The codes of one block, read two to every three bytes.
class CodeReader {
  public:
    CodeReader(std::span<const uint8_t> bytes, unsigned count) : bytes_(bytes), count_(count) {}

    // Bytes 41 00 10 (hex) give code 0x041 at index 0 and 0x100 at index 1. An even index touches
    // two bytes only, so an odd last code stays within what packedBytes() counted.
    unsigned next(unsigned index) const {
        const std::size_t at = std::size_t{index / 2} * 3;
        if (index % 2 == 0) {
            return (bytes_[at] | bytes_[at + 1] << 8) & 0xFFF;
        }
        return (bytes_[at + 1] >> 4 | bytes_[at + 2] << 4) & 0xFFF;
    }

    unsigned count() const { return count_; }

  private:
    std::span<const uint8_t> bytes_;
    unsigned count_;
};

// The bytes `count` codes take: three for each pair, two for an odd last one.
std::size_t packedBytes(unsigned count) {
    return std::size_t{count / 2} * 3 + (count % 2) * 2;
}

bool expandBlock(const CodeReader& codes, std::size_t blockOffset, std::size_t outputLimit,
                 std::vector<uint8_t>& output, std::string& why) {
    Dictionary dictionary;
    unsigned previous = 0;
    for (unsigned i = 0; i < codes.count(); ++i) {
        const unsigned code = codes.next(i);
        auto where = [&] {
            return "the LZW block at file offset " + std::to_string(blockOffset) + ", code " +
                   std::to_string(i + 1) + " of " + std::to_string(codes.count()) + ", is " +
                   std::to_string(code);
        };
        if (i == 0 && code >= kSingleBytes) {
            why = where() + "; a block begins with a single byte";
            return false;
        }
        // A code equal to the size passes: it names the entry about to be made. With a full
        // dictionary no 12-bit code can reach that case.
        if (code > dictionary.size()) {
            why = where() + ", past the " + std::to_string(dictionary.size()) +
                  " entries made so far";
            return false;
        }
        const std::size_t length = code < dictionary.size()
                                       ? dictionary[code].length
                                       : std::size_t{dictionary[previous].length} + 1;
        // The output never exceeds the limit, so this subtraction cannot wrap; checking before
        // spell() keeps it that way.
        if (length > outputLimit - output.size()) {
            why =
                "the decompressed data would exceed " + std::to_string(outputLimit >> 20) + " MiB";
            return false;
        }
        if (code < dictionary.size()) {
            // The first code has no predecessor to extend, so it adds nothing.
            if (i > 0) {
                dictionary.add(previous, dictionary[code].first);
            }
        } else {
            // The entry this code names is the one it makes: the previous
            // string and that string's own first byte.
            dictionary.add(previous, dictionary[previous].first);
        }
        // Must follow the addition, since `code` may be the entry just made.
        dictionary.spell(code, output);
        previous = code;
    }
    return true;
}

}  // namespace

bool expand(std::span<const uint8_t> input, std::size_t fileOffset, std::size_t outputLimit,
            std::vector<uint8_t>& output, std::string& why) {
    output.clear();
    ByteReader reader(input);
    while (!reader.atEnd()) {
        const std::size_t blockOffset = fileOffset + reader.offset();
        uint16_t word = 0;
        if (!reader.u16le(word)) {
            why = "the LZW block at file offset " + std::to_string(blockOffset) +
                  " is cut short in its length word";
            return false;
        }
        // A zero word passes as an empty block: no codes, no packed bytes, no output.
        if (word % 3 != 0 || word / 3 > kMaxCodes) {
            why = "the LZW block at file offset " + std::to_string(blockOffset) +
                  " has length word " + std::to_string(word) +
                  ", not three times a count of at most 4096 codes";
            return false;
        }
        const unsigned count = word / 3u;
        std::span<const uint8_t> packed;
        if (!reader.take(packedBytes(count), packed)) {
            why = "the LZW block at file offset " + std::to_string(blockOffset) + " needs " +
                  std::to_string(packedBytes(count)) + " bytes for its " + std::to_string(count) +
                  " codes; " + std::to_string(reader.remaining()) + " are left";
            return false;
        }
        if (!expandBlock(CodeReader(packed, count), blockOffset, outputLimit, output, why)) {
            return false;
        }
    }
    return true;
}

}  // namespace teledisk_lzw
