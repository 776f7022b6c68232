// Whether a folder really takes a new file, tried rather than judged from its permissions.
#pragma once

#include <string>

// Makes a temporary file from the mkstemp() pattern `pattern` (a path ending
// in XXXXXX) and removes it at once. An empty string when that worked, else
// the reason it did not. Permission bits alone pass root in /proc or a
// read-only mount; the attempt does not.
std::string tryTemporaryFile(std::string pattern);
