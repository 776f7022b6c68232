// The read path, ksconv's own against libdsk: mounting a 255-block ImageDisk
// image and making the 256 diskette requests of a conversion's read phase.
// Prints both times, their ratio and each side's peak memory.
//
//   read_path_bench IMAGE [--benchmark_... flags]
//   read_path_bench --child ksconv|libdsk|none IMAGE   (one read phase; used
//                                                       for the memory figures)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/libdsk_read_phase.h"
#include "bench/our_read_phase.h"

namespace {

// Checks that ksconv and libdsk read identical bytes from the image, times both read phases, then
// compares their peak memory. The table of sides drives it all: a side's name is its benchmark's
// name, the key of its medians in the reporter and the argument that selects it in a child
// process. Timing happens inside this process, while memory is measured by running the program
// again with --child, so that one side's allocations cannot raise another's peak. The agreement
// check comes first, and any failure ends the run before the figures are printed.
constexpr int kRepetitions = 15;
constexpr int kMemoryRuns = 3;
constexpr double kGoalRatio = 1.0;

using ReadPhase = bool (*)(const char*, std::span<uint8_t, bench::kSceneryBytes>,
                           std::span<uint8_t, bench::kLargestRequestBytes>, std::string&);

struct Side {
    const char* name;     // for --child
    const char* label;    // for the figures
    ReadPhase readPhase;  // nullptr: the baseline, which reads nothing
};

// The order matters: main prints the first two labels by index and takes index 2 as the memory
// baseline. The 263 calls for libdsk are 8 boot sectors plus 255 blocks, as it reads one sector
// per call.
const std::array<Side, 3> kSides = {{
    {"ksconv", "ksconv: loadImage + 256 readSectorsFromMap", bench::ourReadPhase},
    {"libdsk", "libdsk: dsk_open + 263 dsk_xread + dsk_close", bench::libdskReadPhase},
    {"none", "baseline: this program, reading nothing", nullptr},
}};

// Over 255 KiB with the blocks alone, so the functions here keep it in static storage and not on
// the stack.
struct Buffers {
    std::array<uint8_t, bench::kSceneryBytes> scenery{};
    std::array<uint8_t, bench::kLargestRequestBytes> boot{};
};

// Records each benchmark's median while printing the usual table.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    explicit MedianReporter(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}

    // The library's context lines (CPU, caches, build type) go to stderr;
    // the figures below say what matters.
    bool ReportContext(const Context&) override { return true; }

    // With aggregates only, the library hands over mean, median and deviation as separate runs;
    // just the median is kept. The function name is the bare registered name, without the
    // repetition suffix, so main can look it up as "ksconv". The adjusted times are per iteration,
    // in the microseconds set at registration.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                failed = true;
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                realMicroseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuMicroseconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
    }

    // Medians by side: wall-clock time, and the CPU time the process used,
    // which a busy machine disturbs less.
    std::map<std::string, double> realMicroseconds;
    std::map<std::string, double> cpuMicroseconds;
    bool failed = false;
};

// Exit status 0 means the phase succeeded, 1 that a read failed and 2 that the name is unknown.
// The baseline returns before touching the buffers, so their pages count towards the readers'
// memory only.
int runAsChild(const std::string& sideName, const char* image) {
    for (const Side& side : kSides) {
        if (sideName != side.name) {
            continue;
        }
        if (side.readPhase == nullptr) {
            return 0;
        }
        static Buffers buffers;
        std::string error;
        if (!side.readPhase(image, buffers.scenery, buffers.boot, error)) {
            std::fprintf(stderr, "read_path_bench: %s: %s\n", side.name, error.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "read_path_bench: no side called %s\n", sideName.c_str());
    return 2;
}

// Both sides must read the same bytes, or the comparison means nothing.
bool sidesAgree(const char* image) {
    static Buffers ours;
    static Buffers theirs;
    std::string error;
    if (!bench::ourReadPhase(image, ours.scenery, ours.boot, error)) {
        std::fprintf(stderr, "read_path_bench: ksconv: %s\n", error.c_str());
        return false;
    }
    if (!bench::libdskReadPhase(image, theirs.scenery, theirs.boot, error)) {
        std::fprintf(stderr, "read_path_bench: libdsk: %s\n", error.c_str());
        return false;
    }
    // Both the blocks and the boot track must match, so each side needs its own pair of buffers.
    if (ours.scenery != theirs.scenery || ours.boot != theirs.boot) {
        std::fprintf(stderr, "read_path_bench: ksconv and libdsk read different bytes\n");
        return false;
    }
    return true;
}

// The median VmHWM over a few child runs of one side; 0 on failure.
long peakKiB(const std::string& self, const Side& side, const char* image) {
    std::vector<double> peaks;
    for (int i = 0; i < kMemoryRuns; ++i) {
        const bench::ChildRun run = bench::runChild({self, "--child", side.name, image}, true);
        // A peak of zero counts as a failure too, which leaves 0 free to be this function's error
        // value.
        if (!run.exitedZero || run.peakKiB == 0) {
            std::fprintf(stderr, "read_path_bench: the %s child %s\n", side.name,
                         bench::describeStatus(run).c_str());
            return 0;
        }
        peaks.push_back(static_cast<double>(run.peakKiB));
    }
    return static_cast<long>(bench::median(peaks));
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library is initialised, so a child does its read phase and
    // nothing else.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        return runAsChild(argv[2], argv[3]);
    }
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Interleaving mixes the repetitions of both sides, so a slow spell of the machine does not
    // fall on one alone. The flag goes in ahead of the user's own, which are parsed later and can
    // override it.
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize removes the flags it recognises and lowers the count, so only the program name
    // and the image may remain. A mistyped flag stays behind and leads to the usage text.
    if (count != 2) {
        std::fprintf(stderr, "usage: read_path_bench IMAGE [--benchmark_... flags]\n");
        return 2;
    }
    const std::string self = "/proc/self/exe";
    const char* image = args[1];
    if (!sidesAgree(image)) {
        return 1;
    }

    static Buffers buffers;
    for (const Side& side : kSides) {
        if (side.readPhase == nullptr) {
            continue;
        }
        benchmark::RegisterBenchmark(
            side.name,
            [&side, image](benchmark::State& state) {
                std::string error;
                for (auto _ : state) {
                    // Each iteration mounts the image afresh, so opening and parsing it are part
                    // of the time.
                    if (!side.readPhase(image, buffers.scenery, buffers.boot, error)) {
                        state.SkipWithError(error.c_str());
                        break;
                    }
                    benchmark::DoNotOptimize(buffers.scenery.data());
                }
            })
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
    }
    MedianReporter reporter(isatty(STDOUT_FILENO) == 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Looking up a missing name yields 0, so a side that a benchmark filter left out is caught by
    // the check below.
    const double ours = reporter.realMicroseconds["ksconv"];
    const double theirs = reporter.realMicroseconds["libdsk"];
    const double oursCpu = reporter.cpuMicroseconds["ksconv"];
    const double theirsCpu = reporter.cpuMicroseconds["libdsk"];
    if (reporter.failed || ours <= 0 || theirs <= 0 || oursCpu <= 0 || theirsCpu <= 0) {
        std::fprintf(stderr, "read_path_bench: a benchmark failed\n");
        return 1;
    }

    std::array<long, kSides.size()> peaks{};
    for (std::size_t i = 0; i < kSides.size(); ++i) {
        peaks[i] = peakKiB(self, kSides[i], image);
        if (peaks[i] == 0) {
            return 1;
        }
    }
    const long baseline = peaks[2];
    // Below 1 means ksconv is faster: 450 us against 600 us gives 0.75. Only the wall ratio is
    // held to the goal, and missing it does not change the exit status.
    const double ratio = ours / theirs;
    std::printf("\nRead path: 256 requests on a 255-block ImageDisk image, mount included\n");
    std::printf("  time per read phase, median of %d repetitions    %10s %10s\n", kRepetitions,
                "wall", "CPU");
    std::printf("    %-48s %7.1f us %7.1f us\n", kSides[0].label, ours, oursCpu);
    std::printf("    %-48s %7.1f us %7.1f us\n", kSides[1].label, theirs, theirsCpu);
    std::printf("    %-48s %10.2f %10.2f  (goal <= %.2f on wall time: %s)\n",
                "ratio ksconv / libdsk", ratio, oursCpu / theirsCpu, kGoalRatio,
                ratio <= kGoalRatio ? "met" : "MISSED");
    std::printf("  peak memory (VmHWM of a child doing one read phase, median of %d)\n",
                kMemoryRuns);
    for (std::size_t i = 0; i < kSides.size(); ++i) {
        std::printf("    %-48s %7ld KiB", kSides[i].label, peaks[i]);
        if (i != 2) {
            std::printf("  (+%ld KiB over the baseline)", peaks[i] - baseline);
        }
        std::printf("\n");
    }
    return 0;
}
