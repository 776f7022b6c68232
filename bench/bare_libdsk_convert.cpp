// The least a converter must do, for comparison with ksconv: open the image
// with libdsk, make the read phase's reads and write the 261,120-byte file.
//
//   bare_libdsk_convert [--sync] IMAGE OUTFILE
//
// --sync adds an fsync of the file before it is closed.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/libdsk_read_phase.h"

int main(int argc, char** argv) {
    const bool sync = argc == 4 && std::strcmp(argv[1], "--sync") == 0;
    if (argc != (sync ? 4 : 3)) {
        std::fprintf(stderr, "usage: bare_libdsk_convert [--sync] IMAGE OUTFILE\n");
        return 2;
    }
    const char* image = argv[argc - 2];
    const char* output = argv[argc - 1];
    static std::array<uint8_t, bench::kSceneryBytes> scenery;
    static std::array<uint8_t, bench::kLargestRequestBytes> bootTrack;
    std::string error;
    if (!bench::libdskReadPhase(image, scenery, bootTrack, error)) {
        std::fprintf(stderr, "bare_libdsk_convert: %s: %s\n", image, error.c_str());
        return 1;
    }
    const int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(output);
        return 1;
    }
    std::size_t done = 0;
    while (done < scenery.size()) {
        const ssize_t wrote = ::write(fd, scenery.data() + done, scenery.size() - done);
        if (wrote <= 0) {
            std::perror(output);
            ::close(fd);
            return 1;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if ((sync && ::fsync(fd) != 0) || ::close(fd) != 0) {
        std::perror(output);
        return 1;
    }
    return 0;
}
