// The least a converter must do, for comparison with ksconv: open the image
// with libdsk, make the read phase's reads and write the 261,120-byte file.
//
//   bare_libdsk_convert IMAGE OUTFILE
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "bench/libdsk_read_phase.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_libdsk_convert IMAGE OUTFILE\n");
        return 2;
    }
    static std::array<uint8_t, bench::kSceneryBytes> scenery;
    static std::array<uint8_t, bench::kLargestRequestBytes> bootTrack;
    std::string error;
    if (!bench::libdskReadPhase(argv[1], scenery, bootTrack, error)) {
        std::fprintf(stderr, "bare_libdsk_convert: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::size_t done = 0;
    while (done < scenery.size()) {
        const ssize_t wrote = ::write(fd, scenery.data() + done, scenery.size() - done);
        if (wrote <= 0) {
            std::perror(argv[2]);
            ::close(fd);
            return 1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
