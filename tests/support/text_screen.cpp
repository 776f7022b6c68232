// The PC's 80x25 text screen in the DOSBox tests.
#include "tests/support/text_screen.h"

namespace textscreen {

namespace {

// Rebuilds the 25 text rows in two ways, by replaying a teletype stream and by picking the
// characters out of saved screen memory. Both end in the same trimming, so the results can be
// compared row by row or joined into one printable text.
void trimRows(std::vector<std::string>& rows) {
    for (std::string& r : rows) {
        // For a row of spaces only, the search gives npos; adding 1 wraps to 0 and the whole row
        // is erased.
        r.erase(r.find_last_not_of(' ') + 1);
    }
}

}  // namespace

std::vector<std::string> render(const std::string& output) {
    std::vector<std::string> rows(kRows, std::string(kColumns, ' '));
    int row = 0;
    int column = 0;
    auto lineFeed = [&] {
        if (++row == kRows) {
            rows.erase(rows.begin());
            rows.emplace_back(kColumns, ' ');
            row = kRows - 1;
        }
    };
    for (char c : output) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lineFeed();
        } else if (c == '\b') {
            column = column > 0 ? column - 1 : 0;
        } else if (c != '\a') {
            rows[row][column] = c;
            // The wrap comes right after column 79 is written, so a line feed following a full row
            // leaves a blank row.
            if (++column == kColumns) {
                column = 0;
                lineFeed();
            }
        }
    }
    trimRows(rows);
    return rows;
}

std::vector<std::string> savedRows(const std::string& bytes) {
    if (bytes.size() < kScreenBytes) {
        return {};
    }
    std::vector<std::string> rows;
    for (int r = 0; r < kRows; ++r) {
        std::string row;
        for (int c = 0; c < kColumns; ++c) {
            // Characters are at even offsets: row 1, column 0 is byte 160.
            row += bytes[static_cast<std::size_t>(r * kColumns + c) * 2];
        }
        rows.push_back(row);
    }
    trimRows(rows);
    return rows;
}

std::string joinRows(const std::vector<std::string>& rows) {
    std::string all;
    for (const std::string& r : rows) {
        for (char c : r) {
            all += c == 0 ? std::string("<NUL>") : std::string(1, c);
        }
        all += '\n';
    }
    return all;
}

}  // namespace textscreen
