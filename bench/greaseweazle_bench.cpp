// Reading a disk through a Greaseweazle, against the simulated device: the
// host's CPU time per captured track (stream decoding, trimming, decoding to
// sectors) against the drive's time for the revolutions read, the peak
// memory of a whole ksconv run that reads the disk and keeps its flux, and a
// whole conversion from the device in real time against the time the medium
// itself needs (its spin-up, seeks and the turns read at 300 rpm).
//
//   greaseweazle_bench IMAGE.imd KSCONV [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "image/device/flux_stream.h"
#include "image/device/greaseweazle.h"
#include "image/flux/flux_decoder.h"
#include "image/image_file.h"
#include "tools/device/pty_greaseweazle.h"
#include "tools/device/simulated_greaseweazle.h"
#include "tools/flux/flux_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

constexpr double kRevolutionSeconds = 0.2;  // 300 rpm
constexpr unsigned kRevolutions = 2;        // a first capture's

double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

FluxShape driveShape(unsigned seed) {
    FluxShape shape;
    shape.drift = 0.02;
    shape.jitterNs = 80;
    shape.seed = seed;
    return shape;
}

// The bytes the device sends for one capture of (cylinder, head), stream only.
std::vector<uint8_t> streamOf(SimulatedGreaseweazle& device, unsigned cylinder, unsigned head) {
    using namespace greaseweazle;
    const std::vector<std::vector<uint8_t>> packets = {
        {kSeek, 3, static_cast<uint8_t>(cylinder)},
        {kHead, 3, static_cast<uint8_t>(head)},
        {kReadFlux, 12, 0, 0, 0, 0, kRevolutions + 1, 0, 0, 0, 0, 0},
    };
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 4096> chunk{};
    for (const auto& packet : packets) {
        bytes.clear();
        device.receive(packet);
        while (device.pending()) {
            const std::size_t got = device.send(chunk);
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        }
    }
    bytes.erase(bytes.begin(), bytes.begin() + 2);  // the read's ack
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: greaseweazle_bench IMAGE.imd KSCONV [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    MountedDisk image;
    std::string message;
    if (loadImage(argv[1], image, message) != LoadStatus::Loaded) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }

    const SectorMap map = everyTrack(image.tracks());

    // The device's side, made before any timing.
    SimulatedGreaseweazle device({});
    for (const Track& track : map.tracks) {
        device.setTrack(track.cylinder, track.head,
                        fluxFromCells({encodeMfmTrack(track)},
                                      driveShape(track.cylinder * 2u + track.head + 1)));
    }
    const std::vector<std::vector<uint8_t>> setup = {
        {greaseweazle::kSetBusType, 3, greaseweazle::kIbmPc},
        {greaseweazle::kSelect, 3, 0},
        {greaseweazle::kMotor, 4, 0, 1}};
    std::array<uint8_t, 64> sink{};
    for (const auto& packet : setup) {
        device.receive(packet);
        while (device.pending()) {
            device.send(sink);
        }
    }
    std::vector<std::vector<uint8_t>> streams;
    for (const Track& track : map.tracks) {
        streams.push_back(streamOf(device, track.cylinder, track.head));
    }

    // The host's side: what it does with each capture as it arrives.
    std::vector<double> perTrack;
    std::size_t sectors = 0;
    for (int run = 0; run < runs; ++run) {
        sectors = 0;
        const double start = cpuNow();
        for (const std::vector<uint8_t>& bytes : streams) {
            FluxTrack flux;
            FluxStreamDecoder decoder;
            decoder.start(flux, 1e9 / SimulatedGreaseweazle::kSampleHz);
            std::size_t used = 0;
            for (std::size_t at = 0; at < bytes.size(); at += 4096) {
                decoder.feed(
                    std::span(bytes).subspan(at, std::min<std::size_t>(4096, bytes.size() - at)),
                    used);
            }
            trimToRevolutions(flux);
            Track track;
            std::string error;
            decodeFluxTrack(flux, track, error);
            sectors += track.sectors.size();
        }
        perTrack.push_back((cpuNow() - start) / static_cast<double>(streams.size()));
    }
    const double cpu = bench::median(perTrack);
    const double drive = kRevolutions * kRevolutionSeconds;
    std::printf("Greaseweazle capture, %zu tracks of %u revolutions, %zu sectors, %d runs:\n",
                streams.size(), kRevolutions, sectors / 1, runs);
    std::printf("  host CPU per captured track  %8.2f ms (median)\n", cpu * 1e3);
    std::printf("  drive time for its turns     %8.2f ms\n", drive * 1e3);
    std::printf("  host CPU / drive time        %8.2f %%   (goal: at most 5 %%)\n",
                100 * cpu / drive);

    // A whole run reading the disk and keeping its flux, as a person would.
    PtyGreaseweazle pty;
    if (pty.path().empty()) {
        std::printf("  peak memory: no pseudo-terminal to be had\n");
        return 0;
    }
    for (const Track& track : map.tracks) {
        const FluxTrack flux = fluxFromCells({encodeMfmTrack(track)},
                                             driveShape(track.cylinder * 2u + track.head + 1));
        pty.with([&](SimulatedGreaseweazle& gw) { gw.setTrack(track.cylinder, track.head, flux); });
    }
    const std::string saved =
        (std::filesystem::temp_directory_path() / "ksconv-bench-saved.scp").string();
    std::filesystem::remove(saved);
    const bench::ChildRun whole = bench::runChild(
        {argv[2], "--inspect", "--save-flux", saved, "greaseweazle:" + pty.path()}, true);
    const auto savedBytes = std::filesystem::exists(saved) ? std::filesystem::file_size(saved) : 0;
    std::filesystem::remove(saved);
    if (!whole.exitedZero) {
        std::printf("  whole-disk run failed: %s\n", bench::describeStatus(whole).c_str());
        return 1;
    }
    std::printf(
        "  whole disk with --save-flux: peak memory %6.1f MiB (goal: at most 64 MiB), "
        "%.1f s, .scp of %.1f MiB\n",
        whole.peakKiB / 1024.0, whole.seconds, savedBytes / 1048576.0);

    // A whole conversion from a device that takes a drive's own time.
    SimulatedFaults realTime;
    realTime.realTime = true;
    PtyGreaseweazle timed(realTime);
    if (timed.path().empty()) {
        std::printf("  real-time conversion: no pseudo-terminal to be had\n");
        return 0;
    }
    for (const Track& track : map.tracks) {
        const FluxTrack flux = fluxFromCells({encodeMfmTrack(track)},
                                             driveShape(track.cylinder * 2u + track.head + 1));
        timed.with(
            [&](SimulatedGreaseweazle& gw) { gw.setTrack(track.cylinder, track.head, flux); });
    }
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / "ksconv-bench-device-out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const bench::ChildRun converted = bench::runChild(
        {argv[2], "greaseweazle:" + timed.path(), "--keys", "aac", "--dir", "C=" + out.string()},
        false);
    std::filesystem::remove_all(out);
    unsigned reads = 0;
    uint64_t mediumUs = 0;
    timed.with([&](SimulatedGreaseweazle& gw) {
        reads = gw.reads();
        mediumUs = gw.mediumUs();
    });
    if (!converted.exitedZero) {
        std::printf("  real-time conversion failed: %s\n",
                    bench::describeStatus(converted).c_str());
        return 1;
    }
    std::printf("  real-time conversion (keys aac), %u captures:\n", reads);
    std::printf("    wall time                  %8.2f s\n", converted.seconds);
    std::printf(
        "    the medium's own time      %8.2f s   (spin-up, seeks, turns read at 300 rpm)\n",
        mediumUs / 1e6);
    std::printf("    wall / medium              %8.2f x   (aim: at most 1.2 x)\n",
                converted.seconds / (mediumUs / 1e6));
    // A capture whole from index to index first waits for the index: half a
    // turn on average, which no read that keeps whole turns avoids.
    const double withIndexWait = mediumUs / 1e6 + reads * kRevolutionSeconds / 2;
    std::printf("    with each capture's wait for its first index (half a turn on average):\n");
    std::printf("      %8.2f s, wall / that     %8.2f x\n", withIndexWait,
                converted.seconds / withIndexWait);
    return 0;
}
