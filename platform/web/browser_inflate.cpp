// Inflating through the browser's DecompressionStream: the compressed bytes go
// out as a stream, the inflated ones come back in chunks, counted as they come.
#include "platform/web/browser_inflate.h"

#include <emscripten.h>

#include <cstdlib>

namespace {

// clang-format off
// Gives 0 when the stream ended well, 1 past `limit`, 2 on damaged data, 3
// when no block could be had for the bytes; the bytes that came out are in a
// block from malloc, at *outData, *outSize long.
EM_ASYNC_JS(int, inflateInBrowser, (const uint8_t* data, size_t size, int raw, size_t limit,
                                    uint8_t** outData, size_t* outSize), {
    const input = HEAPU8.slice(data, data + size);
    const stream = new Blob([input]).stream()
        .pipeThrough(new DecompressionStream(raw ? 'deflate-raw' : 'deflate'));
    const reader = stream.getReader();
    const chunks = [];
    let total = 0;
    let result = 0;
    try {
        for (;;) {
            const {done, value} = await reader.read();
            if (done) break;
            if (total + value.length > limit) {
                chunks.push(value.subarray(0, limit + 1 - total));
                total = limit + 1;
                result = 1;
                reader.cancel().catch(() => {});
                break;
            }
            chunks.push(value);
            total += value.length;
        }
    } catch (error) {
        result = 2;
    }
    const block = _malloc(total + 1);
    if (!block) {
        HEAPU32[outData >> 2] = 0;
        HEAPU32[outSize >> 2] = 0;
        return 3;
    }
    let at = block;
    for (const chunk of chunks) {
        HEAPU8.set(chunk, at);
        at += chunk.length;
    }
    HEAPU32[outData >> 2] = block;
    HEAPU32[outSize >> 2] = total;
    return result;
});
// clang-format on

}  // namespace

Inflated browserInflate(std::span<const uint8_t> compressed, DeflateWrapping wrapping,
                        std::size_t limit, std::vector<uint8_t>& out) {
    uint8_t* data = nullptr;
    std::size_t size = 0;
    const int result =
        inflateInBrowser(compressed.data(), compressed.size(),
                         wrapping == DeflateWrapping::Raw ? 1 : 0, limit, &data, &size);
    out.assign(data, data + size);
    std::free(data);
    if (result == 1) {
        return Inflated::TooLarge;
    }
    if (result == 3) {
        return Inflated::OutOfMemory;
    }
    return result == 0 ? Inflated::Whole : Inflated::Damaged;
}
