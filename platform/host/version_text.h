// What `ksconv --version` prints: the version, the image formats, the libraries built with.
#pragma once

#include <string>

std::string versionText();
