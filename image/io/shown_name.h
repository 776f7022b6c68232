// A name found inside a file, as a message shows it on its one line.
#pragma once

#include <string>

// `name` with every control character (a newline would break the message's
// line) shown as '?'.
inline std::string shownName(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return name;
}
