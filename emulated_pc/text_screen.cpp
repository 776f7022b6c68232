// The PC's 80 x 25 text screen as the BIOS teletype writes it.
#include "emulated_pc/text_screen.h"

#include "emulated_pc/cp437.h"

namespace {

// Turns a stream of character codes into a fixed grid of cells with a cursor. put() either moves
// the cursor or stores a raw code, lineFeed() moves down or scrolls, and text() converts the
// stored codes to UTF-8 only when asked.
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;

}  // namespace

TextScreen::TextScreen() {
    for (auto& line : cells_) {
        line.fill(kBlank);
    }
}

void TextScreen::lineFeed() {
    if (row_ + 1 < kRows) {
        ++row_;
        return;
    }
    for (int r = 0; r + 1 < kRows; ++r) {
        cells_[r] = cells_[r + 1];
    }
    cells_[kRows - 1].fill(kBlank);
}

void TextScreen::put(uint8_t code) {
    switch (code) {
        case kBell:
            return;
        case kBackspace:
            if (column_ > 0) --column_;
            return;
        case kLineFeed:
            lineFeed();
            return;
        case kCarriageReturn:
            column_ = 0;
            return;
        default:
            cells_[row_][column_] = code;
            // Wrapping at once, when column 79 has been filled, keeps column_ below kColumns, so
            // the next store into cells_ stays in range.
            if (++column_ == kColumns) {
                column_ = 0;
                lineFeed();
            }
    }
}

std::string TextScreen::text() const {
    std::string result;
    for (int r = 0; r < kRows; ++r) {
        if (r > 0) result += '\n';
        for (uint8_t code : cells_[r]) {
            appendCp437Utf8(code, result);
        }
    }
    return result;
}
