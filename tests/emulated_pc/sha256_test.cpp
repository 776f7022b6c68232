// SHA-256 digests for the run report, against published test vectors.
#include "emulated_pc/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Each input is hashed from memory and from a file. The 56-byte text needs a second 64-byte block,
// since its padding takes at least 9 more bytes; the million bytes fill exactly 15625 blocks
// before padding.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = bytesOf(c.input);
        EXPECT_EQ(sha256Hex(bytes), c.digest) << c.input.size() << " bytes";
        ScratchDir dir;
        writeFileBytes(dir / "input", bytes);
        EXPECT_EQ(sha256OfFile(dir / "input"), c.digest) << c.input.size() << " bytes from a file";
    }
    // A file that cannot be read gives an empty string, which differs from the 64-digit digest of
    // an empty file.
    EXPECT_EQ(sha256OfFile("/nonexistent/file"), "");
}

}  // namespace
