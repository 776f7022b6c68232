// Inflating as the page does, with zlib standing in for the browser's
// DecompressionStream: the page's zip reader and track inflater run natively
// so that the tests, the fuzzers and the benchmarks reach them.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "platform/web/browser_inflate.h"

// The browser hands the inflated bytes over in chunks and stops past `limit`
// with one byte more than it allows; so does this, a chunk at a time. Like
// DecompressionStream it takes a stream cut short, damaged or followed by
// more bytes as damaged.
Inflated browserInflate(std::span<const uint8_t> compressed, DeflateWrapping wrapping,
                        std::size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    z_stream stream{};
    if (inflateInit2(&stream, wrapping == DeflateWrapping::Raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) {
        return Inflated::OutOfMemory;
    }
    constexpr std::size_t kChunkBytes = 64 * 1024;
    constexpr std::size_t kLargestFeed = std::size_t{1} << 30;  // what avail_in holds
    std::array<uint8_t, kChunkBytes> chunk;
    std::size_t fed = 0;
    Inflated result = Inflated::Damaged;
    for (;;) {
        if (stream.avail_in == 0 && fed < compressed.size()) {
            const std::size_t piece = std::min(compressed.size() - fed, kLargestFeed);
            stream.next_in = const_cast<Bytef*>(compressed.data() + fed);
            stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (produced > limit - out.size()) {
            out.insert(out.end(), chunk.begin(),
                       chunk.begin() + static_cast<std::ptrdiff_t>(limit + 1 - out.size()));
            result = Inflated::TooLarge;
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        if (status == Z_STREAM_END) {
            const bool trailing = stream.avail_in != 0 || fed < compressed.size();
            result = trailing ? Inflated::Damaged : Inflated::Whole;
            break;
        }
        if (status == Z_MEM_ERROR) {
            result = Inflated::OutOfMemory;
            break;
        }
        if (status != Z_OK) {
            break;  // damaged, or the input ended before the stream did
        }
    }
    inflateEnd(&stream);
    return result;
}
