// Inflating one zlib-compressed track of a MAME floppy image, never past the
// size the image states for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Inflates exactly `size` bytes from `compressed` into `out`; false with `why`
// when the stream gives more or fewer, is damaged, or cannot be inflated in
// this build.
bool inflateTrack(std::span<const uint8_t> compressed, std::size_t size, std::vector<uint8_t>& out,
                  std::string& why);
