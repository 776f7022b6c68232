// Code page 437 glyph table and its UTF-8 form.
#include "emulated_pc/cp437.h"

namespace {

// One row per 16 codes; the text screen shows code 0 as a blank.
constexpr char16_t kGlyphs[] =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    u"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    u" !\"#$%&'()*+,-./"
    u"0123456789:;<=>?"
    u"@ABCDEFGHIJKLMNO"
    u"PQRSTUVWXYZ[\\]^_"
    u"`abcdefghijklmno"
    u"pqrstuvwxyz{|}~⌂"
    u"ÇüéâäàåçêëèïîìÄÅ"
    u"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»"
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩"
    u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

static_assert(sizeof(kGlyphs) / sizeof(kGlyphs[0]) == 257, "one glyph for each of 256 codes");

}  // namespace

char16_t cp437CodePoint(uint8_t code) {
    return kGlyphs[code];
}

bool teletypeShowsGlyph(uint8_t code) {
    return code != 7 && code != 8 && code != 10 && code != 13;
}

void appendCp437Utf8(uint8_t code, std::string& text) {
    // Every glyph lies in the Basic Multilingual Plane: one to three bytes.
    const char16_t point = kGlyphs[code];
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}
