// Cells gathered one by one into the packed form the MFM track decoder takes
// (the first cell in the most significant bit of the first byte).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/mfm/mfm_track_decoder.h"

class CellBuffer {
  public:
    // False once kMaxTrackCells cells are held; the cell is then dropped.
    bool push(bool cell) {
        if (count_ >= kMaxTrackCells) {
            return false;
        }
        if (count_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (cell) {
            bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
        }
        ++count_;
        return true;
    }

    // `zeros` empty cells, then a transition: what one flux interval gives.
    bool pushRunAndOne(std::size_t zeros) {
        if (zeros >= kMaxTrackCells - count_) {
            return false;
        }
        count_ += zeros;
        bytes_.resize((count_ >> 3) + 1, 0);
        bytes_[count_ >> 3] |= static_cast<uint8_t>(0x80u >> (count_ & 7));
        ++count_;
        return true;
    }

    void reserve(std::size_t cells) { bytes_.reserve(std::min(cells, kMaxTrackCells) / 8 + 1); }

    // The top `length` bits of `bits`, most significant first.
    bool pushBits(uint32_t bits, unsigned length) {
        for (unsigned i = length; i > 0; --i) {
            if (!push(((bits >> (i - 1)) & 1u) != 0)) {
                return false;
            }
        }
        return true;
    }

    std::size_t count() const { return count_; }
    MfmCells cells() const { return MfmCells{bytes_, count_}; }

  private:
    std::vector<uint8_t> bytes_;
    std::size_t count_ = 0;
};
