// Decoding of typed-ahead key text.
#include "platform/host/console/key_escapes.h"

namespace {

// Turns typed-ahead text with backslash escapes into key codes, in one pass from left to right
// that ends at the first bad escape. decodeKeys copies plain characters, resolves each escape in
// its switch and asks hexValue for the two digits of \x. A result of -1 there means the character
// is no hexadecimal digit.
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

}  // namespace

bool decodeKeys(std::string_view text, std::string& keys, std::string& error) {
    keys.clear();
    error.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            keys += text[i];
            continue;
        }
        const std::size_t at = i + 1;  // 1-based position of the backslash
        if (i + 1 == text.size()) {
            error = "a backslash ends the text at position " + std::to_string(at) +
                    " (write \\\\ for a backslash)";
            return false;
        }
        const char kind = text[++i];
        switch (kind) {
            case 'e':
                keys += '\x1B';
                break;
            case 'r':
                keys += '\r';
                break;
            case 'b':
                keys += '\b';
                break;
            case '0':
                keys += '\0';
                break;
            case '\\':
                keys += '\\';
                break;
            case 'x': {
                // A digit beyond the end of the text counts as -1 too, so a cut-off escape and a
                // wrong digit fail the same test. \x1B gives 1 and 11, hence 1 * 16 + 11 = 27.
                const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = "\\x at position " + std::to_string(at) +
                            " needs exactly two hexadecimal digits";
                    return false;
                }
                keys += static_cast<char>(high * 16 + low);
                // Leaves i on the second digit for the loop's ++i to pass, so \x1B5 is code 27 and
                // then the key 5.
                i += 2;
                break;
            }
            default:
                error = "unknown escape \\" + std::string(1, kind) + " at position " +
                        std::to_string(at) + " (known: \\e \\r \\b \\0 \\\\ \\xHH)";
                return false;
        }
    }
    return true;
}
