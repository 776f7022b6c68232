// Decoding the shared KryoFlux reference set to a sector map, as a folder, as
// its zip and rewritten as .scp, as FluxEngine .flux files (protobuf and
// SQLite) and as Applesauce .a2r files (versions 3 and 2): median wall and
// CPU time, and flux transitions per CPU second, against the time
// the drive needed to read it (one revolution, 200 ms, per revolution
// stored), and the peak memory of a process that does it once. Then, per
// data rate, the decoder's throughput in flux transitions per CPU second on
// the reference ImageDisk files beside the zip played back as flux (the
// 360 KB disk at 250 and 300 kbit/s, the 1.2 MB disk at 500). Given ksconv
// and a scenery .scp, and where SAMdisk is found ($KSCONV_SAMDISK or PATH),
// `ksconv --inspect` against `samdisk scan` on the same files: median CPU
// time and peak memory of each process.
//
//   flux_decode_bench KRYOFLUX.zip [RUNS [KSCONV SCENERY.scp]]
//   flux_decode_bench --once IMAGE        (what the peak is measured on)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "image/flux/flux_decoder.h"
#include "image/flux/flux_image.h"
#include "image/flux/kryoflux_stream.h"
#include "image/image_file.h"
#include "image/io/zip_archive.h"
#include "tools/flux/a2r_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/flux/fluxengine_writer.h"
#include "tools/flux/stream_set.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRevolutionSeconds = 0.2;  // 300 rpm

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

bool loads(const std::string& path, std::size_t& sectors) {
    MountedDisk image;
    std::string message;
    if (loadImage(path, image, message) != LoadStatus::Loaded) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    sectors = 0;
    for (const Track& track : everyTrack(image.tracks()).tracks) {
        sectors += track.sectors.size();
    }
    return true;
}

// Every track of the ImageDisk file `imd` at its stated rate, three
// revolutions each, as a drive `speed` times the disk's would read it.
bool fluxOf(const std::string& imd, double speed, std::vector<FluxTrack>& tracks) {
    MountedDisk image;
    std::string message;
    if (loadImage(imd, image, message, Stepping::Single) != LoadStatus::Loaded) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    uint32_t seed = 1;
    for (const Track& track : everyTrack(image.tracks()).tracks) {
        const TrackTiming timing = trackTiming(track);
        const PackedCells cells = encodeMfmTrack(track, timing.cellsPerTurn);
        FluxShape shape;
        shape.cellNs = timing.cellNs;
        shape.speed = speed;
        shape.drift = 0.02;
        shape.jitterNs = timing.cellNs / 20;
        shape.seed = seed++;
        FluxTrack flux = fluxFromCells({cells, cells, cells}, shape);
        flux.cylinder = track.cylinder;
        flux.head = track.head;
        tracks.push_back(std::move(flux));
    }
    return true;
}

// Decodes every track `runs` times: transitions per CPU second (median run),
// sectors found and the rate the first track showed.
void decodeRate(const char* name, const std::vector<FluxTrack>& tracks, int runs) {
    std::size_t transitions = 0;
    for (const FluxTrack& flux : tracks) {
        transitions += flux.intervals.size();
    }
    std::vector<double> cpu;
    std::size_t sectors = 0;
    unsigned rate = 0;
    for (int run = 0; run < runs; ++run) {
        sectors = 0;
        const double start = cpuNow();
        for (const FluxTrack& flux : tracks) {
            Track track;
            std::string error;
            decodeFluxTrack(flux, track, error);
            sectors += track.sectors.size();
            rate = rate == 0 ? track.foundRateKbps : rate;
        }
        cpu.push_back(cpuNow() - start);
    }
    const double median = bench::median(cpu);
    std::printf("  %-28s %4u kbps found, %4zu sectors: %6.1f ms CPU, %5.1f M transitions/CPU s\n",
                name, rate, sectors, median * 1e3, transitions / median / 1e6);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// SAMdisk as $KSCONV_SAMDISK names it, or the first `samdisk` on PATH; empty
// when neither is there.
std::string findSamdisk() {
    if (const char* named = std::getenv("KSCONV_SAMDISK"); named != nullptr && *named != 0) {
        return ::access(named, X_OK) == 0 ? named : "";
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path == nullptr ? "" : path;
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate =
            (end == start ? std::string(".") : dirs.substr(start, end - start)) + "/samdisk";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The median CPU seconds of `runs` runs of `argv`, and the peak of one more.
struct ProcessCost {
    bool ok = false;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

ProcessCost costOf(const std::vector<std::string>& argv, int runs) {
    ProcessCost cost;
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
        const bench::ChildRun child = bench::runChild(argv, false);
        if (!child.exitedZero) {
            std::fprintf(stderr, "%s %s\n", argv[0].c_str(), bench::describeStatus(child).c_str());
            return cost;
        }
        cpu.push_back(child.cpuSeconds);
    }
    const bench::ChildRun once = bench::runChild(argv, true);
    cost.ok = once.exitedZero;
    cost.cpuSeconds = bench::median(cpu);
    cost.peakKiB = once.peakKiB;
    return cost;
}

struct Compared {
    std::string name;
    std::string ours;    // what ksconv is given
    std::string theirs;  // what SAMdisk is given
};

// `ksconv --inspect` against `samdisk scan` on each file; false when either
// failed on one.
bool compareWithSamdisk(const std::string& ksconv, const std::string& samdisk,
                        const std::vector<Compared>& files, int runs) {
    std::printf("ksconv --inspect against samdisk scan (%s), median CPU of %d runs\n",
                samdisk.c_str(), runs);
    std::printf("  goal: ksconv at most half of SAMdisk's CPU\n");
    bool ok = true;
    for (const Compared& file : files) {
        const ProcessCost ours = costOf({ksconv, "--inspect", file.ours}, runs);
        const ProcessCost theirs = costOf({samdisk, "scan", file.theirs}, runs);
        if (!ours.ok || !theirs.ok) {
            std::printf("  %-33s %s failed\n", file.name.c_str(), ours.ok ? "samdisk" : "ksconv");
            ok = false;
            continue;
        }
        const double ratio = ours.cpuSeconds / theirs.cpuSeconds;
        std::printf(
            "  %-33s ksconv %7.1f ms CPU, peak %5.1f MiB; samdisk %7.1f ms CPU, peak %5.1f MiB;"
            " %.2fx SAMdisk's CPU: %s\n",
            file.name.c_str(), ours.cpuSeconds * 1e3, ours.peakKiB / 1024.0,
            theirs.cpuSeconds * 1e3, theirs.peakKiB / 1024.0, ratio,
            ratio <= 0.5 ? "met" : "not met");
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--once") {
        std::size_t sectors = 0;
        return loads(argv[2], sectors) ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: flux_decode_bench KRYOFLUX.zip [RUNS [KSCONV SCENERY.scp]]\n");
        return 2;
    }
    const std::string zip = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const std::string ksconv = argc > 4 ? argv[3] : "";
    const std::string sceneryScp = argc > 4 ? argv[4] : "";
    char pattern[] = "/tmp/ksconv-flux-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path work = pattern;
    const fs::path folder = work / "set";
    fs::create_directory(folder);

    // The set unpacked, its revolutions counted, and its flux as .scp.
    std::string error;
    std::vector<FluxTrack> tracks;
    std::size_t revolutions = 0;
    FileSource archive;
    if (!archive.open(zip, error)) {
        std::fprintf(stderr, "%s: %s\n", zip.c_str(), error.c_str());
        return 1;
    }
    const bool unpacked = readZipEntries(
        archive, [](const std::string&) { return true; }, kMaxStreamFileBytes,
        [&](const std::string& name, std::vector<uint8_t>& bytes, std::string&) {
            writeFile(folder / fs::path(name).filename(), bytes);
            return true;
        },
        error);
    if (!unpacked || readStreamSet(zip, tracks, error) != FluxLoad::Loaded) {
        std::fprintf(stderr, "%s: %s\n", zip.c_str(), error.c_str());
        return 1;
    }
    std::size_t transitions = 0;
    for (const FluxTrack& flux : tracks) {
        revolutions += flux.indexes.empty() ? 0 : flux.indexes.size() - 1;
        transitions += flux.intervals.size();
    }
    const std::string scp = (work / "set.scp").string();
    writeFile(scp, writeScp(tracks));
    const std::string fluxEngine = (work / "set.flux").string();
    writeFile(fluxEngine, writeFluxEngineFile(tracks));
    const std::string database = (work / "set-sqlite.flux").string();
    if (!writeFluxEngineDatabase(database, tracks, 3, error)) {
        std::fprintf(stderr, "%s: %s\n", database.c_str(), error.c_str());
        return 1;
    }
    const std::string a2r = (work / "set.a2r").string();
    writeFile(a2r, writeA2r(tracks, 3));
    const std::string a2r2 = (work / "set-v2.a2r").string();
    writeFile(a2r2, writeA2r(tracks, 2));
    tracks.clear();
    tracks.shrink_to_fit();

    const double driveSeconds = revolutions * kRevolutionSeconds;
    std::printf(
        "Flux decoding: the shared KryoFlux reference set, %zu revolutions"
        " (%.1f s of drive time at 300 rpm), median of %d runs\n",
        revolutions, driveSeconds, runs);
    std::printf("  goal: at least 200x faster than the drive, peak memory at most 64 MiB\n");
    const std::pair<const char*, std::string> forms[] = {{"KryoFlux folder", folder.string()},
                                                         {"KryoFlux zip", zip},
                                                         {"SCP file", scp},
                                                         {"FluxEngine flux", fluxEngine},
                                                         {"FluxEngine SQLite", database},
                                                         {"A2R 3", a2r},
                                                         {"A2R 2", a2r2}};
    int status = 0;
    for (const auto& [name, path] : forms) {
        std::vector<double> wall;
        std::vector<double> cpu;
        std::size_t sectors = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuNow();
            if (!loads(path, sectors)) {
                return 1;
            }
            cpu.push_back(cpuNow() - cpuStart);
            wall.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const bench::ChildRun once = bench::runChild({argv[0], "--once", path}, true);
        const double medianWall = bench::median(wall);
        const double medianCpu = bench::median(cpu);
        std::printf(
            "  %-17s %zu sectors: %7.1f ms wall (%6.0fx the drive), %7.1f ms CPU"
            " (%6.0fx, %5.1f M transitions/CPU s); peak %5.1f MiB\n",
            name, sectors, medianWall * 1e3, driveSeconds / medianWall, medianCpu * 1e3,
            driveSeconds / medianCpu, transitions / medianCpu / 1e6, once.peakKiB / 1024.0);
        if (!once.exitedZero) {
            status = 1;
        }
    }

    // Per data rate, from the reference ImageDisk files beside the zip.
    const fs::path reference = fs::path(zip).parent_path();
    const fs::path dd = reference / "sector_test_360k.imd";
    const fs::path hd = reference / "sector_test_1200k.imd";
    std::vector<Compared> compared;
    if (!sceneryScp.empty()) {
        compared.push_back({"scenery disk, SCP 3 revolutions", sceneryScp, sceneryScp});
    }
    const std::string firstStream = (folder / "track00.0.raw").string();
    compared.push_back({"reference set, KryoFlux folder", folder.string(), firstStream});
    compared.push_back({"reference set, SCP file", scp, scp});
    // Not the .a2r files: SAMdisk reads those as 20 cylinders of one side.
    if (fs::exists(dd) && fs::exists(hd)) {
        std::printf(
            "Decoding per data rate (3 revolutions a track, 2 %% drift), median of %d runs\n",
            runs);
        const struct {
            const char* name;
            const fs::path& imd;
            double speed;
            const char* scp;  // the flux as a file, for the processes compared
        } rates[] = {{"360 KB at 250 kbps (300 rpm)", dd, 1.0, "dd-250.scp"},
                     {"360 KB at 300 kbps (360 rpm)", dd, 1.2, "dd-300.scp"},
                     {"1.2 MB at 500 kbps", hd, 1.0, "hd-500.scp"}};
        for (const auto& r : rates) {
            std::vector<FluxTrack> flux;
            if (!fluxOf(r.imd.string(), r.speed, flux)) {
                return 1;
            }
            decodeRate(r.name, flux, runs);
            const std::string file = (work / r.scp).string();
            writeFile(file, writeScp(flux));
            compared.push_back({std::string(r.name) + ", SCP", file, file});
        }
    }

    if (!ksconv.empty()) {
        const std::string samdisk = findSamdisk();
        if (samdisk.empty()) {
            std::printf(
                "ksconv against SAMdisk: skipped (no samdisk in $KSCONV_SAMDISK or PATH; build it"
                " from github.com/simonowen/samdisk with cmake, then set"
                " KSCONV_SAMDISK=/path/to/samdisk)\n");
        } else if (!compareWithSamdisk(ksconv, samdisk, compared, runs)) {
            status = 1;
        }
    }
    fs::remove_all(work);
    return status;
}
