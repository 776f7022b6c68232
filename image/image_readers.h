// The list of image readers ksconv has.
#pragma once

#include <vector>

#include "image/image_reader.h"

// Every reader ksconv has, in the order they are tried.
const std::vector<const ImageReader*>& imageReaders();
