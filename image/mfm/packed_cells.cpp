// Packed cells: copying a stretch out from any cell.
#include "image/mfm/packed_cells.h"

#include <cstring>

// Copies a run of cells that may begin inside a byte into whole bytes, with zeros for what lies
// past the stored cells.
void PackedCells::copyOut(std::size_t start, std::size_t length, std::vector<uint8_t>& out) const {
    out.assign((length + 7) / 8, 0);
    if (out.empty()) {
        return;
    }
    const std::size_t first = start >> 3;
    const std::size_t available = first < bytes_.size() ? bytes_.size() - first : 0;
    const uint8_t* from = bytes_.data() + std::min(first, bytes_.size());
    const std::size_t shift = start & 7;
    if (shift == 0) {
        std::memcpy(out.data(), from, std::min(out.size(), available));
    } else {
        // With a shift of 3, each output byte joins the low five bits of one byte to the top three
        // of the next.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const unsigned high = i < available ? from[i] : 0;
            const unsigned low = i + 1 < available ? from[i + 1] : 0;
            out[i] = static_cast<uint8_t>((high << shift) | (low >> (8 - shift)));
        }
    }
    if (length & 7) {
        out.back() &= static_cast<uint8_t>(0xFF00u >> (length & 7));
    }
}
