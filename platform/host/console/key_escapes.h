// The escapes of typed-ahead key text: \e Esc, \r Enter, \b Backspace,
// \0 an extended key, \\ a backslash, \xHH any code.
#pragma once

#include <string>
#include <string_view>

// Decodes `text` into the key codes it stands for, in `keys`. Every character
// other than a backslash stands for itself. Returns false, with `error`
// describing the fault, when an escape is unknown, incomplete or trailing.
bool decodeKeys(std::string_view text, std::string& keys, std::string& error);
