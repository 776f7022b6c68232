// The page's text screen: the BIOS teletype's moves, wrapping and scrolling,
// and the code page 437 glyphs of the host's terminal.
#include "emulated_pc/text_screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/text_screen.h"

namespace {

// Splits the screen's text into rows and drops the blanks that pad each one, so tests can compare
// just what was written.
std::vector<std::string> linesOf(const TextScreen& screen) {
    std::vector<std::string> lines;
    std::string text = screen.text();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // The last row has no line feed after it: 24 line feeds make 25 rows.
    lines.push_back(text.substr(start));
    for (std::string& line : lines) {
        // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased. Only plain spaces count; a no-break space stays.
        line.erase(line.find_last_not_of(' ') + 1);
    }
    return lines;
}

void write(TextScreen& screen, const std::string& bytes) {
    // The cast keeps codes above 0x7F right where char is signed: \x82 arrives as 130, not as
    // -126.
    for (char c : bytes) screen.put(static_cast<uint8_t>(c));
}

TEST(TextScreen, StartsBlankWithTheCursorAtTheTopLeft) {
    TextScreen screen;
    const std::vector<std::string> lines = linesOf(screen);
    ASSERT_EQ(lines.size(), 25u);
    for (const std::string& line : lines) EXPECT_EQ(line, "");
    // 2000 cells of one byte each and 24 line feeds, 2024 in all.
    EXPECT_EQ(screen.text().size(), 25u * 80u + 24u);
    EXPECT_EQ(screen.cursorRow(), 0);
    EXPECT_EQ(screen.cursorColumn(), 0);
}

TEST(TextScreen, TeletypeControlsAndGlyphs) {
    struct Case {
        std::string bytes;
        std::string firstLine;
        std::string secondLine;
        int row;
        int column;
    };
    // A line feed alone keeps the column, so after "ab" the "cd" starts in column 2 and ends at 4.
    // Backspace only moves the cursor; in the fourth case the next character overwrites the b.
    // Columns count cells, not the bytes of the glyphs.
    const Case cases[] = {
        {"ab\rc", "cb", "", 0, 1},
        {"ab\ncd", "ab", "  cd", 1, 4},
        {"ab\r\ncd", "ab", "cd", 1, 2},
        {"ab\bc", "ac", "", 0, 2},
        {"\b\bx", "x", "", 0, 1},             // backspace stops at the first column
        {"ab\ac", "abc", "", 0, 3},           // the bell shows nothing
        {"A\x03\x1b\x7f", "A♥←⌂", "", 0, 4},  // other control codes show their glyphs
        {"\x82\xdb\xff!", "é█\u00a0!", "", 0, 4},
    };
    for (const Case& c : cases) {
        TextScreen screen;
        write(screen, c.bytes);
        const std::vector<std::string> lines = linesOf(screen);
        EXPECT_EQ(lines[0], c.firstLine) << c.bytes;
        EXPECT_EQ(lines[1], c.secondLine) << c.bytes;
        EXPECT_EQ(screen.cursorRow(), c.row) << c.bytes;
        EXPECT_EQ(screen.cursorColumn(), c.column) << c.bytes;
    }
}

TEST(TextScreen, TheEightyFirstCharacterGoesOnTheNextLine) {
    TextScreen screen;
    write(screen, std::string(80, 'x'));
    // The cursor wraps as soon as column 80 is filled, without waiting for the next character.
    EXPECT_EQ(screen.cursorRow(), 1);
    EXPECT_EQ(screen.cursorColumn(), 0);
    write(screen, "y\r\n");
    const std::vector<std::string> lines = linesOf(screen);
    EXPECT_EQ(lines[0], std::string(80, 'x'));
    EXPECT_EQ(lines[1], "y");
    // Row 2 and not 3: the wrap and the line feed after y each move down one row.
    EXPECT_EQ(screen.cursorRow(), 2);
}

TEST(TextScreen, ALineFeedOnTheLastRowScrollsUp) {
    TextScreen screen;
    for (int line = 0; line < 30; ++line) {
        write(screen, "line " + std::to_string(line) + "\r\n");
    }
    write(screen, "end");
    const std::vector<std::string> lines = linesOf(screen);
    EXPECT_EQ(lines.front(), "line 6");
    EXPECT_EQ(lines[23], "line 29");
    EXPECT_EQ(lines.back(), "end");
    EXPECT_EQ(screen.cursorRow(), 24);
    EXPECT_EQ(screen.cursorColumn(), 3);
}

// The DOSBox tests' renderer, checked there against a real PC screen, sees
// the same screen for long streams of text and teletype controls.
TEST(TextScreen, AgreesWithTheDosBoxTestsRenderer) {
    // A fixed seed gives the same streams in every run, so a stream number in a failure can be
    // reproduced.
    std::mt19937 random(13);
    const std::string controls = "\r\n\b\a";
    const std::string text = " abcdefghijklmnopqrstuvwxyz0123456789.,:=()";
    for (int stream = 0; stream < 50; ++stream) {
        // Controls grow rarer from stream to stream, so that later lines wrap.
        std::string bytes;
        // 3000 bytes are more than the 2000 cells of the screen, so even streams with few controls
        // get to scroll.
        for (int i = 0; i < 3000; ++i) {
            // One byte in 4 is a control in stream 0 and one in 200 in stream 49, where runs of
            // text often pass 80 characters.
            const bool control = random() % static_cast<unsigned>(4 + stream * 4) == 0;
            bytes += control ? controls[random() % controls.size()] : text[random() % text.size()];
        }
        TextScreen screen;
        write(screen, bytes);
        EXPECT_EQ(linesOf(screen), textscreen::render(bytes)) << "stream " << stream;
    }
}

}  // namespace
