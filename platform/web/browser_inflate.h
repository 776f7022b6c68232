// Inflating DEFLATE data with the browser's own DecompressionStream, waited
// for without holding the page up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// How the compressed data is wrapped: a zlib stream (MAME tracks) or bare
// DEFLATE (zip members).
enum class DeflateWrapping { Zlib, Raw };

// The outcome of one inflation.
enum class Inflated { Whole, TooLarge, Damaged, OutOfMemory };

// Inflates `compressed` into `out`, giving up as soon as more than `limit`
// bytes come out; with Damaged, `out` holds what came out before the fault;
// with OutOfMemory (no room to hand the bytes over), nothing.
Inflated browserInflate(std::span<const uint8_t> compressed, DeflateWrapping wrapping,
                        std::size_t limit, std::vector<uint8_t>& out);
