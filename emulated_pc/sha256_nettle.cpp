// SHA-256 digests as lower-case hexadecimal, for reports, through Nettle.
#include <nettle/sha2.h>

#include <fstream>
#include <vector>

#include "emulated_pc/sha256.h"
#include "image/io/hex_text.h"

namespace {

// Feeds bytes to a Nettle SHA-256 context and turns the digest into text. Both public functions
// end here; files are fed in 64 KiB pieces, so large ones need no more memory.
std::string finish(sha256_ctx& context) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return toHex(digest);
}

}  // namespace

std::string sha256Hex(std::span<const uint8_t> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    return finish(context);
}

std::string sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    sha256_ctx context;
    sha256_init(&context);
    std::vector<char> chunk(65536);
    // The last, short read puts the stream in a failed state yet still delivers bytes, so gcount()
    // lets the loop hash that final piece.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        sha256_update(&context, static_cast<std::size_t>(in.gcount()),
                      reinterpret_cast<const uint8_t*>(chunk.data()));
    }
    return finish(context);
}
