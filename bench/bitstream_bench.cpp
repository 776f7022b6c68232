// Bitstream and flux images: how long mounting one takes (decoding every
// track into the sector map), and a whole conversion from one.
//
//   bitstream_bench KSCONV REFERENCE_DIR SCENERY_IMD RUNS [SCENERY_IMAGE...]
//
// 1. Each bitstream reference image in REFERENCE_DIR: the median time of
//    mounting it in this process, and of `ksconv --inspect IMAGE` as a
//    process, against `floptool flopconvert auto mfi IMAGE OUT` (MAME's own
//    decoder of the same container, writing its format). Goal: the process
//    at most 0.5x floptool.
// 2. Each SCENERY_IMAGE (the same disk as SCENERY_IMD, as a bitstream or as
//    flux): the median whole conversion against that of the ImageDisk
//    original. Goal: at most 1.5x for a bitstream, 2x for flux (a KryoFlux
//    folder or an .scp file), which decodes only the tracks the run reads.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "image/image_file.h"

namespace {

namespace fs = std::filesystem;

constexpr double kMountGoal = 0.5;
constexpr double kBitstreamGoal = 1.5;
constexpr double kFluxGoal = 2.0;
const char* const kFloptool = "/usr/bin/floptool";

double mountSeconds(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    MountedDisk image;
    std::string message;
    if (loadImage(path, image, message) != LoadStatus::Loaded) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Medians {
    double wall = 0;
    double cpu = 0;  // user + system
};

Medians processMedians(const std::vector<std::string>& argv, int runs) {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    for (int i = 0; i < runs; ++i) {
        const bench::ChildRun run = bench::runChild(argv, false);
        if (!run.exitedZero) {
            std::fprintf(stderr, "%s %s\n", argv.front().c_str(),
                         bench::describeStatus(run).c_str());
            std::exit(1);
        }
        seconds.push_back(run.seconds);
        cpuSeconds.push_back(run.cpuSeconds);
    }
    return {bench::median(seconds), bench::median(cpuSeconds)};
}

double processMedian(const std::vector<std::string>& argv, int runs) {
    return processMedians(argv, runs).wall;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: bitstream_bench KSCONV REFERENCE_DIR SCENERY_IMD RUNS "
                     "[SCENERY_BITSTREAM...]\n");
        return 2;
    }
    const std::string ksconv = argv[1];
    const fs::path references = argv[2];
    const std::string sceneryImd = argv[3];
    const int runs = std::max(1, std::atoi(argv[4]));
    char pattern[] = "/tmp/ksconv-bitstream-bench-XXXXXX";
    const char* scratchName = ::mkdtemp(pattern);
    if (scratchName == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path scratch = scratchName;

    std::printf("Mounting bitstream reference images, median of %d runs\n", runs);
    if (!fs::exists(references / "sector_test_360k.img")) {
        std::printf("  skipped: no reference images at %s\n", references.c_str());
    } else if (!fs::exists(kFloptool)) {
        std::printf("  skipped: floptool (mame-tools) is not installed\n");
    } else {
        std::printf("  %-26s %12s %14s %14s %8s\n", "image", "in process", "ksconv -inspect",
                    "floptool->mfi", "ratio");
        for (const char* extension : {"hfe", "mfm", "mfi", "86f"}) {
            const std::string image =
                (references / (std::string("sector_test_360k.") + extension)).string();
            std::vector<double> inside;
            for (int i = 0; i < runs; ++i) {
                inside.push_back(mountSeconds(image));
            }
            const double ours = processMedian({ksconv, "--inspect", image}, runs);
            const std::string out = (scratch / "out.mfi").string();
            const double theirs =
                processMedian({kFloptool, "flopconvert", "auto", "mfi", image, out}, runs);
            std::printf("  %-26s %9.1f ms %11.1f ms %11.1f ms %7.2fx%s\n",
                        fs::path(image).filename().c_str(), 1000 * bench::median(inside),
                        1000 * ours, 1000 * theirs, ours / theirs,
                        ours / theirs <= kMountGoal ? "" : "  (goal 0.5x missed)");
        }
    }

    std::printf(
        "\nWhole conversion (ksconv --keys ala), median of %d runs; the goal is judged\n"
        "on CPU time (user + system), which a loaded machine does not distort\n",
        runs);
    const std::string outDir = (scratch / "out").string();
    fs::create_directories(outDir);
    auto conversion = [&](const std::string& image) {
        return processMedians({ksconv, "--keys", "ala", "--dir", "A=" + outDir, image}, runs);
    };
    const Medians original = conversion(sceneryImd);
    std::printf("  %-26s %9s %11s %9s %9s\n", "image", "wall", "CPU", "wall x", "CPU x");
    std::printf("  %-26s %6.1f ms %8.1f ms\n", fs::path(sceneryImd).filename().c_str(),
                1000 * original.wall, 1000 * original.cpu);
    for (int i = 5; i < argc; ++i) {
        const fs::path image = argv[i];
        const bool flux = fs::is_directory(image) || image.extension() == ".scp";
        const double goal = flux ? kFluxGoal : kBitstreamGoal;
        const Medians taken = conversion(image.string());
        const double ratio = taken.cpu / original.cpu;
        std::printf("  %-26s %6.1f ms %8.1f ms %8.2fx %8.2fx%s\n", image.filename().c_str(),
                    1000 * taken.wall, 1000 * taken.cpu, taken.wall / original.wall, ratio,
                    ratio <= goal ? ""
                    : flux        ? "  (goal 2x missed)"
                                  : "  (goal 1.5x missed)");
    }
    fs::remove_all(scratch);
    return 0;
}
