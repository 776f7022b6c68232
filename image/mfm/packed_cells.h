// A track's MFM bit cells, packed eight to a byte with the first cell in the
// most significant bit of the first byte; a 1 is a transition. Bitstream
// readers and the clock recovery gather them here, and the MFM decoder reads
// them through the view.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The most cells one track's decoding takes: one revolution of an HD 3.5"
// track holds 200,000, an ED one 400,000; this leaves room for a slow drive
// and for the start of the next revolution that completes a sector the index
// cuts. A bitstream track longer than this is no diskette's.
inline constexpr std::size_t kMaxTrackCells = 4 * 200'000;

// A flux capture holds several revolutions of one track: the clock recovery
// stops at this many track-sized stretches (16,000,000 cells, 2 MiB packed).
inline constexpr std::size_t kMaxCaptureTracks = 20;
inline constexpr std::size_t kMaxCaptureCells = kMaxCaptureTracks * kMaxTrackCells;

// Cells held elsewhere. Cell i is bit (7 - i % 8) of bytes[i / 8].
struct MfmCells {
    std::span<const uint8_t> bytes;
    std::size_t count = 0;  // at most bytes.size() * 8
};

class PackedCells {
  public:
    // Holds at most `limit` cells; a cell past it is dropped.
    explicit PackedCells(std::size_t limit = kMaxTrackCells) : limit_(limit) {}

    // False once `limit` cells are held; the cell is then dropped.
    bool push(bool cell) {
        if (count_ >= limit_) {
            return false;
        }
        ensure(count_ + 1);
        if (cell) {
            bytes_[count_ >> 3] |= static_cast<uint8_t>(0x80u >> (count_ & 7));
        }
        ++count_;
        return true;
    }

    // The top `length` bits of `bits`, most significant first.
    bool pushBits(uint32_t bits, unsigned length) {
        for (unsigned i = length; i > 0; --i) {
            if (!push(((bits >> (i - 1)) & 1u) != 0)) {
                return false;
            }
        }
        return true;
    }

    // For a writer that sets the bits itself, in a tight loop: room for
    // `cells` cells (all of them zero past count()), grown by doubling; the
    // bytes to set them in, valid until the next call that grows. The
    // writer then says how many it set with setCount().
    uint8_t* room(std::size_t cells) {
        if (((cells + 7) >> 3) > bytes_.size()) {
            bytes_.resize(std::max(bytes_.size() * 2, (cells + 7) >> 3), 0);
        }
        return bytes_.data();
    }
    std::size_t roomCells() const { return bytes_.size() * 8; }
    void setCount(std::size_t count) { count_ = std::min({count, limit_, roomCells()}); }

    void reserve(std::size_t cells) { bytes_.reserve((std::min(cells, limit_) + 7) / 8); }
    void clear() {
        bytes_.clear();
        count_ = 0;
    }

    std::size_t count() const { return count_; }
    std::size_t limit() const { return limit_; }
    bool cell(std::size_t i) const { return ((bytes_[i >> 3] >> (7 - (i & 7))) & 1u) != 0; }
    // The bytes that hold the cells; bits past count() are zero.
    std::span<const uint8_t> bytes() const {
        return std::span(bytes_).first(std::min(bytes_.size(), (count_ + 7) / 8));
    }
    MfmCells view() const { return MfmCells{bytes(), count_}; }

    // The same cells, starting from cell `first` and wrapping round to it.
    PackedCells rotated(std::size_t first) const {
        PackedCells turned(limit_);
        turned.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            turned.push(cell((first + i) % count_));
        }
        return turned;
    }

    // Cells [start, start + length) packed from the first bit again into
    // `out`; cells past count() read as zero.
    void copyOut(std::size_t start, std::size_t length, std::vector<uint8_t>& out) const;

  private:
    void ensure(std::size_t cells) {
        if (((cells + 7) >> 3) > bytes_.size()) {
            bytes_.push_back(0);
        }
    }

    std::vector<uint8_t> bytes_;
    std::size_t count_ = 0;
    std::size_t limit_;
};
