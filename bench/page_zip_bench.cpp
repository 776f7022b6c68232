// The page's own zip reader (built natively, zlib standing in for the
// browser's DecompressionStream) on hostile zips: for each, how long a
// process takes to refuse it and the peak memory of that process above one
// that reads nothing, against the goals: under half a second, and no more
// memory than the file's size plus the cap on one member's stream.
//
//   page_zip_bench [RUNS] FILE...
//   page_zip_bench --once FILE     (what is timed and measured)
//   page_zip_bench --nothing       (the baseline the peak is measured from)
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "image/flux/kryoflux_stream.h"
#include "image/image_file.h"

namespace {

constexpr double kGoalSeconds = 0.5;

std::string self() {
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--nothing") {
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--once") {
        MountedDisk image;
        std::string message;
        return loadImage(argv[2], image, message) == LoadStatus::Loaded ? 0 : 1;
    }
    int first = 1;
    int runs = 10;
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        runs = std::atoi(argv[1]);
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: page_zip_bench [RUNS] FILE...\n");
        return 2;
    }
    const std::string program = self();
    const bench::ChildRun nothing = bench::runChild({program, "--nothing"}, true);
    const long capKiB = static_cast<long>(kMaxStreamFileBytes / 1024);
    std::printf("The page's zip reader (natively, over zlib) refusing hostile zips, %d runs each\n",
                runs);
    std::printf(
        "  goal: under %.1f s; peak memory above a process that reads nothing at most\n"
        "  the file's size plus one member's cap (%ld KiB); the baseline peak is %ld KiB\n",
        kGoalSeconds, capKiB, nothing.peakKiB);
    bool allWithin = true;
    for (int i = first; i < argc; ++i) {
        const std::string path = argv[i];
        MountedDisk image;
        std::string message;
        const LoadStatus status = loadImage(path, image, message);
        std::vector<double> seconds;
        for (int run = 0; run < runs; ++run) {
            const bench::ChildRun timed = bench::runChild({program, "--once", path}, false);
            seconds.push_back(timed.seconds);
        }
        const bench::ChildRun measured = bench::runChild({program, "--once", path}, true);
        const long fileKiB = static_cast<long>((std::filesystem::file_size(path) + 1023) / 1024);
        const long aboveKiB = measured.peakKiB - nothing.peakKiB;
        const double median = bench::median(seconds);
        const bool within =
            status != LoadStatus::Loaded && median < kGoalSeconds && aboveKiB <= fileKiB + capKiB;
        allWithin = allWithin && within;
        std::printf(
            "  %-28s %7.4f s median (max %7.4f); peak %6ld KiB, %+6ld KiB above the "
            "baseline, allowed %ld KiB: %s\n",
            std::filesystem::path(path).filename().c_str(), median,
            *std::max_element(seconds.begin(), seconds.end()), measured.peakKiB, aboveKiB,
            fileKiB + capKiB, within ? "within" : "OVER");
        std::printf("    %s\n",
                    status == LoadStatus::Loaded ? "(loaded: not refused)" : message.c_str());
    }
    std::printf("  %s\n", allWithin ? "every file refused within the goals"
                                    : "some file missed a goal (OVER above)");
    return 0;
}
