// Where the tests find the ksconv program they run.
#pragma once

#include <string>

inline const std::string kKsconv = KSCONV_BINARY_DIR "/ksconv";
