// The whole conversion as a process, ksconv against a bare libdsk program that
// makes the same reads and writes the same file. Prints both medians, their
// ratio and both peak memories. The bare program also runs a second time with
// an fsync of its file, since ksconv syncs what it writes before it renames it
// into place: on a disk-backed directory that alone is several milliseconds.
//
//   conversion_bench KSCONV BARE_LIBDSK_CONVERT IMAGE [RUNS]
//
// The files are written to a new directory in $TMPDIR (else /tmp), so set
// TMPDIR to compare a disk-backed directory with a tmpfs.
//
// ksconv is run as `ksconv --keys ala --dir A=DIR IMAGE`: the image in drive A,
// catalogue entry l (blocks 0-254), the file to DOS drive A, which is DIR.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/read_phase_requests.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultRuns = 30;
constexpr int kMemoryRuns = 3;
constexpr double kGoalRatio = 1.5;
constexpr long kGoalExtraKiB = 2 * 1024;

struct Contender {
    const char* label;
    std::vector<std::string> argv;
    fs::path output;
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long peakKiB = 0;
};

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run, its output checked for size and then removed, so that the next run
// starts from the same empty directory.
bool runOnce(Contender& contender, bool measurePeak, std::vector<uint8_t>* keep) {
    const bench::ChildRun run = bench::runChild(contender.argv, measurePeak);
    if (!run.exitedZero) {
        std::fprintf(stderr, "conversion_bench: %s %s\n", contender.label,
                     bench::describeStatus(run).c_str());
        return false;
    }
    std::error_code error;
    const auto size = fs::file_size(contender.output, error);
    if (error || size != bench::kSceneryBytes) {
        std::fprintf(stderr, "conversion_bench: %s wrote %s, not %zu bytes\n", contender.label,
                     error ? "no file" : (std::to_string(size) + " bytes").c_str(),
                     bench::kSceneryBytes);
        return false;
    }
    if (keep != nullptr) {
        *keep = fileBytes(contender.output);
    }
    fs::remove(contender.output);
    if (measurePeak) {
        contender.peakKiB = std::max(contender.peakKiB, run.peakKiB);
    } else {
        contender.seconds.push_back(run.seconds);
        contender.cpuSeconds.push_back(run.cpuSeconds);
    }
    return true;
}

bool measure(std::vector<Contender>& contenders, int runs) {
    // Both must write the same file, or the comparison means nothing.
    std::vector<std::vector<uint8_t>> outputs(contenders.size());
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        if (!runOnce(contenders[i], false, &outputs[i])) {
            return false;
        }
        contenders[i].seconds.clear();
        contenders[i].cpuSeconds.clear();
    }
    if (outputs[0] != outputs[1]) {
        std::fprintf(stderr,
                     "conversion_bench: ksconv and the bare program wrote different "
                     "files\n");
        return false;
    }
    // Interleaved, so that a change in the machine's load hits both alike.
    for (int run = 0; run < runs; ++run) {
        for (Contender& contender : contenders) {
            if (!runOnce(contender, false, nullptr)) {
                return false;
            }
        }
    }
    for (int run = 0; run < kMemoryRuns; ++run) {
        for (Contender& contender : contenders) {
            if (!runOnce(contender, true, nullptr)) {
                return false;
            }
        }
    }
    return true;
}

// "12.34 ms (10.00 - 20.00)": the median and the range, in milliseconds.
std::string spread(const std::vector<double>& seconds) {
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f ms (%.2f - %.2f)", bench::median(seconds) * 1000.0,
                  *low * 1000.0, *high * 1000.0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: conversion_bench KSCONV BARE_LIBDSK_CONVERT IMAGE [RUNS]\n");
        return 2;
    }
    const int runs = argc == 5 ? std::atoi(argv[4]) : kDefaultRuns;
    if (runs < 1) {
        std::fprintf(stderr, "conversion_bench: RUNS must be at least 1\n");
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "ksconv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("conversion_bench: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path image = fs::absolute(argv[3]);

    std::vector<Contender> contenders = {
        {"ksconv",
         {fs::absolute(argv[1]).string(), "--keys", "ala", "--dir", "A=" + dir.string(),
          image.string()},
         dir / "SCENERY.OTH",
         {},
         {}},
        {"bare libdsk program",
         {fs::absolute(argv[2]).string(), image.string(), (dir / "bare.out").string()},
         dir / "bare.out",
         {},
         {}},
        {"bare, with fsync",
         {fs::absolute(argv[2]).string(), "--sync", image.string(), (dir / "synced.out").string()},
         dir / "synced.out",
         {},
         {}},
    };
    const bool measured = measure(contenders, runs);
    fs::remove_all(dir);
    if (!measured) {
        return 1;
    }

    const Contender& ours = contenders[0];
    const Contender& bare = contenders[1];
    const Contender& synced = contenders[2];
    const double ratio = bench::median(ours.seconds) / bench::median(bare.seconds);
    const long extraKiB = ours.peakKiB - bare.peakKiB;
    std::printf("Whole conversion: 255-block ImageDisk image, entry l, %zu bytes written to %s\n",
                bench::kSceneryBytes, fs::temp_directory_path().c_str());
    std::printf("  time per process, %d interleaved runs each; median (min - max)\n", runs);
    std::printf("    %-30s %-26s %s\n", "", "wall", "CPU (user + system)");
    for (const Contender& contender : contenders) {
        std::printf("    %-30s %-26s %s\n", contender.label, spread(contender.seconds).c_str(),
                    spread(contender.cpuSeconds).c_str());
    }
    std::printf("    %-30s %-26.2f %.2f\n", "ratio ksconv / bare", ratio,
                bench::median(ours.cpuSeconds) / bench::median(bare.cpuSeconds));
    std::printf("    %-30s %-26.2f %.2f\n", "ratio ksconv / bare with fsync",
                bench::median(ours.seconds) / bench::median(synced.seconds),
                bench::median(ours.cpuSeconds) / bench::median(synced.cpuSeconds));
    std::printf("    goal: wall-time ratio <= %.2f: %s\n", kGoalRatio,
                ratio <= kGoalRatio ? "met" : "MISSED");
    std::printf("  peak memory (VmHWM of the process, highest of %d runs)\n", kMemoryRuns);
    for (const Contender& contender : contenders) {
        std::printf("    %-30s %6ld KiB\n", contender.label, contender.peakKiB);
    }
    std::printf("    %-30s %+6ld KiB\n", "ksconv above bare", extraKiB);
    std::printf("    goal: at most %+ld KiB above bare: %s\n", kGoalExtraKiB,
                extraKiB <= kGoalExtraKiB ? "met" : "MISSED");
    return 0;
}
