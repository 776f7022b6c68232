// Host paths as text: a path is a string of bytes that need not be UTF-8.
#pragma once

#include <string>

// True when `bytes` is well-formed UTF-8.
bool isUtf8(const std::string& bytes);

// `bytes` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so that it can be stored as text.
std::string readableUtf8(const std::string& bytes);

// The bytes in hexadecimal, two lower-case digits each.
std::string hexBytes(const std::string& bytes);
