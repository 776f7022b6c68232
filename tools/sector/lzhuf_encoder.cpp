// Compressor for TeleDisk's advanced compression, the counterpart of lzhuf::Decoder.
#include "tools/sector/lzhuf_encoder.h"

#include <algorithm>
#include <array>
#include <memory>

#include "image/sector/lzhuf.h"

namespace lzhuf {

namespace {

// Packs bytes into a stream of back references and literals under an adaptive Huffman code.
// encode() asks MatchFinder for an earlier copy at each place and sends either the byte itself or
// a length symbol and a distance, all through one BitWriter. The tree is updated after every
// symbol, so a decoder has to see the same symbols in the same order. Places enter the finder only
// after they are coded, which keeps every match pointing backwards.
class BitWriter {
  public:
    void put(unsigned value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1u));
            if (++filled_ == 8) {
                bytes_.push_back(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        if (filled_ > 0) {
            // Left-aligns the last bits: a leftover 101 becomes 0xA0.
            bytes_.push_back(static_cast<uint8_t>(current_ << (8 - filled_)));
            filled_ = 0;
        }
        return std::move(bytes_);
    }

  private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    unsigned filled_ = 0;
};

void putSymbol(AdaptiveTree& tree, BitWriter& out, unsigned symbol) {
    // Walk from the leaf to the root, then send the path root first.
    std::vector<unsigned> path;
    for (unsigned node = tree.leaf(symbol); node != kRoot; node = tree.parent(node)) {
        path.push_back(node - tree.child(tree.parent(node)));
    }
    for (auto bit = path.rbegin(); bit != path.rend(); ++bit) {
        out.put(*bit, 1);
    }
    // Only after the code is sent, since a reader can adapt its tree only once it has decoded the
    // symbol.
    tree.update(symbol);
}

void putDistance(BitWriter& out, unsigned distance) {
    // The upper part gets a variable-length prefix and the low six bits go as they are: 200 is
    // sent as 3 and 8, for 3 * 64 + 8.
    const DistanceCode code = distanceCode(distance >> 6);
    out.put(code.prefix, code.length);
    out.put(distance & 0x3F, 6);
}

// Remembers, for each place in the window, the previous place whose next
// three bytes hashed the same.
class MatchFinder {
  public:
    explicit MatchFinder(std::span<const uint8_t> data) : data_(data) {
        heads_->fill(-1);
        previous_->fill(-1);
    }

    void insert(std::size_t at) {
        if (at + kShortestMatch > data_.size()) {
            return;
        }
        const unsigned h = hash(at);
        (*previous_)[at % kRingSize] = (*heads_)[h];
        (*heads_)[h] = static_cast<long>(at);
    }

    // The longest earlier copy of the bytes at `at`: its length (0 if none of
    // at least three bytes) and how far back it starts.
    unsigned longest(std::size_t at, std::size_t& back) const {
        const std::size_t limit = std::min<std::size_t>(kLongestMatch, data_.size() - at);
        if (limit < kShortestMatch) {
            return 0;
        }
        unsigned best = 0;
        long candidate = (*heads_)[hash(at)];
        for (int tries = 0; candidate >= 0 && tries < 64; ++tries) {
            const std::size_t from = static_cast<std::size_t>(candidate);
            // Candidates run from newest to oldest, so once one is out of the window the rest are
            // too.
            if (at - from > kRingSize) {
                break;
            }
            unsigned length = 0;
            // The copy may run on past `at` into the bytes being matched: in a run of one value,
            // `back` can be 1.
            while (length < limit && data_[from + length] == data_[at + length]) {
                ++length;
            }
            if (length > best) {
                best = length;
                back = at - from;
                if (length == limit) {
                    break;
                }
            }
            const long next = (*previous_)[from % kRingSize];
            if (next >= candidate) {
                break;  // that slot has been reused by a later place
            }
            candidate = next;
        }
        // Different triples can share a hash, so a best of one or two bytes counts as none; `back`
        // then holds nothing usable.
        return best >= kShortestMatch ? best : 0;
    }

  private:
    static constexpr unsigned kHashBits = 15;
    unsigned hash(std::size_t at) const {
        return ((data_[at] << 10) ^ (data_[at + 1] << 5) ^ data_[at + 2]) & ((1u << kHashBits) - 1);
    }

    std::span<const uint8_t> data_;
    std::unique_ptr<std::array<long, 1u << kHashBits>> heads_ =
        std::make_unique<std::array<long, 1u << kHashBits>>();
    std::unique_ptr<std::array<long, kRingSize>> previous_ =
        std::make_unique<std::array<long, kRingSize>>();
};

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> data, Matching matching) {
    auto tree = std::make_unique<AdaptiveTree>();
    BitWriter out;
    MatchFinder finder(data);
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t back = 0;
        const unsigned length = matching == Matching::Greedy ? finder.longest(at, back) : 0;
        if (length == 0) {
            putSymbol(*tree, out, data[at]);
            finder.insert(at);
            ++at;
            continue;
        }
        // Symbols from 256 up are lengths: 3 gives 256 and 60 gives 313. The distance is sent less
        // one, as `back` is at least 1.
        putSymbol(*tree, out, 256 + length - kShortestMatch);
        putDistance(out, static_cast<unsigned>(back - 1));
        // Places inside the match are entered too, so later copies can start in the middle of it.
        for (unsigned i = 0; i < length; ++i) {
            finder.insert(at + i);
        }
        at += length;
    }
    return out.finish();
}

}  // namespace lzhuf
