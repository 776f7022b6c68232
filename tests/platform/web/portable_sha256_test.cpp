// The page's own SHA-256 against published vectors and against Nettle's
// digests on Linux, for every length around the block boundaries.
#include "platform/web/portable_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_pc/sha256.h"
#include "image/io/hex_text.h"
#include "platform/web/portable_sha256.h"

namespace {

// Hashes the same bytes in slices of different sizes and compares the hex digest with fixed
// strings or with sha256Hex. Both tests go through digestInPieces, which makes one update per
// slice and lets the last one be shorter: 10 bytes in pieces of 7 go in as 7 and 3. `piece` must
// be above zero, or the loop would not advance. Empty input makes no update at all, so finish
// alone gives that digest.
std::string digestInPieces(const std::vector<uint8_t>& bytes, std::size_t piece) {
    PortableSha256 digest;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        digest.update(
            std::span<const uint8_t>(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    return toHex(digest.finish());
}

TEST(PortableSha256, KnownDigests) {
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(digestInPieces({}, 1),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestInPieces(bytes, 1000),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digestInPieces(std::vector<uint8_t>(1000000, 'a'), 4096),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PortableSha256, MatchesNettleForEveryLengthAndPieceSize) {
    std::vector<uint8_t> bytes;
    for (std::size_t length = 0; length <= 300; ++length) {
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{300}}) {
            ASSERT_EQ(digestInPieces(bytes, piece), sha256Hex(bytes))
                << length << " bytes in pieces of " << piece;
        }
        // Grows the buffer after its length was tested, so length 0 comes first. Values wrap at
        // 256: length 7 appends 270, stored as 14.
        bytes.push_back(static_cast<uint8_t>(length * 37 + 11));
    }
}

}  // namespace
