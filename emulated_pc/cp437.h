// Code page 437: the glyphs a PC's text screen shows for each character code.
#pragma once

#include <cstdint>
#include <string>

// The Unicode code point of the glyph the PC shows for `code` (0 shows as a blank).
char16_t cp437CodePoint(uint8_t code);

// True for the codes the teletype shows as a glyph: all but bell (7),
// backspace (8), line feed (10) and carriage return (13), which it acts on.
bool teletypeShowsGlyph(uint8_t code);

// Appends the glyph of `code` to `text` in UTF-8.
void appendCp437Utf8(uint8_t code, std::string& text);
