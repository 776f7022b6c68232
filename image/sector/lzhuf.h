// TeleDisk's advanced compression: LZSS over a 4 KiB ring with an adaptive Huffman code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lzhuf {

inline constexpr unsigned kRingSize = 4096;
inline constexpr unsigned kLongestMatch = 60;
inline constexpr unsigned kShortestMatch = 3;
// 256 literals, then one symbol per match length 3..60.
inline constexpr unsigned kSymbols = 256 + kLongestMatch - kShortestMatch + 1;
inline constexpr unsigned kNodes = 2 * kSymbols - 1;
inline constexpr unsigned kRoot = kNodes - 1;
// Where the first byte of output goes in the ring, which starts full of spaces.
inline constexpr unsigned kRingStart = kRingSize - kLongestMatch;

// The adaptive code shared by the two ends: both update it after every symbol,
// so it never travels in the stream. Nodes are kept sorted by frequency.
class AdaptiveTree {
  public:
    AdaptiveTree();

    // Node `node`'s children are child(node) and child(node) + 1; a value of
    // kNodes or more is a leaf for symbol value − kNodes.
    unsigned child(unsigned node) const { return child_[node]; }
    unsigned parent(unsigned node) const { return parent_[node]; }
    // The node that holds the leaf of `symbol`.
    unsigned leaf(unsigned symbol) const { return parent_[kNodes + symbol]; }

    // Counts one more use of `symbol`, halving every count first when the
    // root has reached 0x8000.
    void update(unsigned symbol);

  private:
    void rebuild();

    std::array<uint16_t, kNodes + 1> freq_{};  // the last entry is a sentinel
    std::array<uint16_t, kNodes + 1> child_{};
    std::array<uint16_t, kNodes + kSymbols> parent_{};
};

// Pulls decompressed bytes on demand, never past `outputLimit` in total.
class Decoder {
  public:
    enum class Status { Ok, InputEnded, LimitReached };

    Decoder(std::span<const uint8_t> input, std::size_t outputLimit);

    // Fills all of `out`, or returns false: the input ran out, or the next
    // byte would have gone past the output limit (see status()).
    bool read(std::span<uint8_t> out);

    Status status() const { return status_; }
    std::size_t produced() const { return produced_; }

  private:
    bool readBit(unsigned& bit);
    bool readBits(unsigned count, unsigned& value);
    bool decodeSymbol(unsigned& symbol);
    bool decodeDistance(unsigned& distance);
    bool nextByte(uint8_t& byte);

    std::span<const uint8_t> input_;
    std::size_t bitPosition_ = 0;
    std::size_t outputLimit_;
    std::size_t produced_ = 0;
    Status status_ = Status::Ok;

    AdaptiveTree tree_;
    std::array<uint8_t, kRingSize> ring_;
    unsigned ringPosition_ = kRingStart;
    unsigned matchSource_ = 0;
    unsigned matchLeft_ = 0;
};

// A match's distance back: its upper six bits go through a fixed prefix code
// of `length` bits (3 to 8) whose value is `prefix`, the lower six follow as is.
struct DistanceCode {
    unsigned length;
    unsigned prefix;
};
DistanceCode distanceCode(unsigned upperSixBits);

}  // namespace lzhuf
