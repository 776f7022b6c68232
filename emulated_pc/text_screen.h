// The PC's 80 x 25 text screen as the BIOS teletype writes it, shown with
// the same code page 437 glyphs as the host's terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class TextScreen {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    TextScreen();

    // INT 10h function 0Eh: carriage return, line feed and backspace move the
    // cursor, bell shows nothing, every other code is drawn as its glyph at
    // the cursor, which moves on, to the next line after the last column.
    // Past the last row the screen scrolls up by one line.
    void put(uint8_t code);

    // The screen in UTF-8: 25 lines of 80 glyphs, separated by line feeds.
    std::string text() const;

    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }

  private:
    void lineFeed();

    std::array<std::array<uint8_t, kColumns>, kRows> cells_;
    int row_ = 0;
    int column_ = 0;
};
