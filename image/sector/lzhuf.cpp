// TeleDisk's advanced compression: LZSS over a 4 KiB ring with an adaptive Huffman code.
#include "image/sector/lzhuf.h"

namespace lzhuf {

namespace {

// The prefix code of a distance's upper six bits, one row per code length:
// upper values first..first+count-1 get the consecutive codes from firstPrefix.
struct DistanceRow {
    unsigned length;
    unsigned firstUpper;
    unsigned count;
    unsigned firstPrefix;
};
// Rows must stay in this order, because both searches take the first row whose upper end fits and
// rely on earlier rows having claimed the smaller values. Seen as leading bits of a byte, the
// codes leave no gap: 0x00-0x1F is the first row, 0x20-0x4F the second, and 0xF0-0xFF the last.
constexpr DistanceRow kDistanceRows[] = {
    {3, 0, 1, 0}, {4, 1, 3, 2}, {5, 4, 8, 10}, {6, 12, 12, 36}, {7, 24, 24, 96}, {8, 48, 16, 240},
};

// The root holds the largest count, so stopping here keeps every count below the 0xFFFF guard
// entry. Starting from a total of 314, the root gets here after 32454 symbols and the next update
// rebuilds.
constexpr uint16_t kRebuildAt = 0x8000;

}  // namespace

// Upper value 5 falls in the row for 4..11 and gives length 5, prefix 10 + (5 - 4) = 11.
DistanceCode distanceCode(unsigned upperSixBits) {
    for (const DistanceRow& row : kDistanceRows) {
        if (upperSixBits < row.firstUpper + row.count) {
            return {row.length, row.firstPrefix + (upperSixBits - row.firstUpper)};
        }
    }
    return {8, 255};  // not reached for values below 64
}

AdaptiveTree::AdaptiveTree() {
    for (unsigned s = 0; s < kSymbols; ++s) {
        freq_[s] = 1;
        child_[s] = static_cast<uint16_t>(kNodes + s);
        parent_[kNodes + s] = static_cast<uint16_t>(s);
    }
    // Summing neighbours of a sorted run gives sorted sums, so one pass builds nodes 314 to 626 in
    // order.
    for (unsigned i = 0, j = kSymbols; j < kNodes; i += 2, ++j) {
        freq_[j] = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
        child_[j] = static_cast<uint16_t>(i);
        parent_[i] = parent_[i + 1] = static_cast<uint16_t>(j);
    }
    // No count can exceed this, so the scan in update() stops here without a bounds check.
    freq_[kNodes] = 0xFFFF;
    // Parents always sit above their children, so node 0 is nobody's parent and can mark the top.
    parent_[kRoot] = 0;
}

void AdaptiveTree::rebuild() {
    // Gather the leaves at the bottom with halved counts; they stay sorted.
    unsigned j = 0;
    for (unsigned i = 0; i < kNodes; ++i) {
        if (child_[i] >= kNodes) {
            // Rounding up keeps a count of 1 at 1, so no symbol loses its code. j never passes i,
            // so packing in place overwrites only entries already read.
            freq_[j] = static_cast<uint16_t>((freq_[i] + 1) / 2);
            child_[j] = child_[i];
            ++j;
        }
    }
    // Pair them up again, inserting each new node after all nodes no heavier.
    for (unsigned i = 0, next = kSymbols; next < kNodes; i += 2, ++next) {
        const uint16_t f = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
        unsigned k = next;
        while (k > 0 && f < freq_[k - 1]) {
            --k;
        }
        // The sum is heavier than both its parts, so k stays above i + 1 and the shift never moves
        // a node that already has a parent; child links therefore stay valid. Parent links do not,
        // and are set afterwards.
        for (unsigned m = next; m > k; --m) {
            freq_[m] = freq_[m - 1];
            child_[m] = child_[m - 1];
        }
        freq_[k] = f;
        child_[k] = static_cast<uint16_t>(i);
    }
    for (unsigned i = 0; i < kNodes; ++i) {
        const unsigned c = child_[i];
        parent_[c] = static_cast<uint16_t>(i);
        if (c < kNodes) {
            parent_[c + 1] = static_cast<uint16_t>(i);
        }
    }
}

void AdaptiveTree::update(unsigned symbol) {
    if (freq_[kRoot] == kRebuildAt) {
        rebuild();
    }
    unsigned c = parent_[kNodes + symbol];
    do {
        const uint16_t k = ++freq_[c];
        if (k > freq_[c + 1]) {
            // Swap with the last node still one lighter, keeping the order.
            unsigned l = c + 1;
            // With counts 3, 3, 3, 5 and the first one raised to 4, l stops at the third, giving
            // 3, 3, 4, 5.
            while (k > freq_[l + 1]) {
                ++l;
            }
            freq_[c] = freq_[l];
            freq_[l] = k;
            // The two subtrees trade places, so their parent entries must follow; an inner child
            // value stands for a pair and needs both set.
            const unsigned a = child_[c];
            const unsigned b = child_[l];
            child_[l] = static_cast<uint16_t>(a);
            child_[c] = static_cast<uint16_t>(b);
            parent_[a] = static_cast<uint16_t>(l);
            if (a < kNodes) {
                parent_[a + 1] = static_cast<uint16_t>(l);
            }
            parent_[b] = static_cast<uint16_t>(c);
            if (b < kNodes) {
                parent_[b + 1] = static_cast<uint16_t>(c);
            }
            // Go on from the new place, since it is the parent there that gains the count.
            c = l;
        }
        c = parent_[c];
    } while (c != 0);
}

Decoder::Decoder(std::span<const uint8_t> input, std::size_t outputLimit)
    : input_(input), outputLimit_(outputLimit) {
    ring_.fill(' ');
}

bool Decoder::readBit(unsigned& bit) {
    const std::size_t byte = bitPosition_ / 8;
    if (byte >= input_.size()) {
        status_ = Status::InputEnded;
        return false;
    }
    // Bits are taken from the highest of each byte down.
    bit = (input_[byte] >> (7 - bitPosition_ % 8)) & 1u;
    ++bitPosition_;
    return true;
}

bool Decoder::readBits(unsigned count, unsigned& value) {
    value = 0;
    for (unsigned i = 0; i < count; ++i) {
        unsigned bit = 0;
        if (!readBit(bit)) {
            return false;
        }
        value = (value << 1) | bit;
    }
    return true;
}

bool Decoder::decodeSymbol(unsigned& symbol) {
    unsigned node = tree_.child(kRoot);
    while (node < kNodes) {
        unsigned bit = 0;
        if (!readBit(bit)) {
            return false;
        }
        node = tree_.child(node + bit);
    }
    symbol = node - kNodes;
    // Only after the walk: this symbol's code was formed with the counts before it.
    tree_.update(symbol);
    return true;
}

bool Decoder::decodeDistance(unsigned& distance) {
    unsigned first = 0;
    // A whole distance takes length + 6 bits, at least 9, so reading 8 at once never takes too
    // many and leaves length - 2 to fetch.
    if (!readBits(8, first)) {
        return false;
    }
    for (const DistanceRow& row : kDistanceRows) {
        const unsigned shift = 8 - row.length;
        const unsigned prefix = first >> shift;
        if (prefix < row.firstPrefix + row.count) {
            unsigned rest = 0;
            if (!readBits(row.length - 2, rest)) {
                return false;
            }
            // Byte 0x53 matches the 5-bit row with prefix 10, so upper is 4; if the next three
            // bits are 101, lower is 011101 = 29 and the distance 4 * 64 + 29 = 285.
            const unsigned upper = row.firstUpper + (prefix - row.firstPrefix);
            const unsigned lower = ((first << (row.length - 2)) | rest) & 0x3F;
            distance = upper * 64 + lower;
            return true;
        }
    }
    return false;  // not reached: the last row takes every remaining byte value
}

bool Decoder::nextByte(uint8_t& byte) {
    // A match in progress is kept in members, so it can span several read() calls.
    if (matchLeft_ == 0) {
        unsigned symbol = 0;
        if (!decodeSymbol(symbol)) {
            return false;
        }
        if (symbol < 256) {
            byte = static_cast<uint8_t>(symbol);
            ring_[ringPosition_] = byte;
            ringPosition_ = (ringPosition_ + 1) % kRingSize;
            return true;
        }
        unsigned distance = 0;
        if (!decodeDistance(distance)) {
            return false;
        }
        // Distance 0 means the byte just written. Adding kRingSize first keeps the unsigned
        // difference from wrapping below zero.
        matchSource_ = (ringPosition_ + kRingSize - distance - 1) % kRingSize;
        matchLeft_ = symbol - 256 + kShortestMatch;
    }
    // Byte by byte: source and destination may overlap.
    byte = ring_[matchSource_];
    ring_[ringPosition_] = byte;
    matchSource_ = (matchSource_ + 1) % kRingSize;
    ringPosition_ = (ringPosition_ + 1) % kRingSize;
    --matchLeft_;
    return true;
}

bool Decoder::read(std::span<uint8_t> out) {
    for (uint8_t& byte : out) {
        // A failure sticks: later bytes and calls fail too, while bytes already written to the
        // buffer stay there.
        if (status_ != Status::Ok) {
            return false;
        }
        if (produced_ >= outputLimit_) {
            status_ = Status::LimitReached;
            return false;
        }
        if (!nextByte(byte)) {
            return false;
        }
        ++produced_;
    }
    return status_ == Status::Ok;
}

}  // namespace lzhuf
