// SHA-256 digests as lower-case hexadecimal, for reports.
#include "platform/host/sha256.h"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

namespace {

// Each byte gives two digits, high half first: 0x4f becomes "4f". A SHA-256 digest of 32 bytes
// makes 64 characters.
std::string toHex(const unsigned char* digest, unsigned length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace

std::string sha256Hex(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // A failed digest gives an empty string, which no real digest can be.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return toHex(digest, length);
}

std::string sha256OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> chunk(65536);
    // The last read usually falls short and fails, yet gcount() still holds its bytes. A file of
    // 70000 bytes gives 65536, then 4464; without the second test that tail would be left out.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(context, chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return toHex(digest, length);
}
