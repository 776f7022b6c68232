// The report's SHA-256 digests in the page, through the plain C++ digest.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "emulated_pc/sha256.h"
#include "image/io/hex_text.h"
#include "platform/web/portable_sha256.h"

std::string sha256Hex(std::span<const uint8_t> bytes) {
    PortableSha256 digest;
    digest.update(bytes);
    return toHex(digest.finish());
}

// An empty text means the file could not be opened or read; an empty file still has a digest.
std::string sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    PortableSha256 digest;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // An interrupted read delivered nothing, so it is tried again; this test must stand before
        // the one that treats negative answers as failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return {};
        }
        // Zero is the end of the file; a short read just goes round again.
        if (got == 0) break;
        digest.update(std::span<const uint8_t>(chunk, static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return toHex(digest.finish());
}
