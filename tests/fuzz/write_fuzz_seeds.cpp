// Writes the fuzz seeds that the project's own code makes: small DSK images
// of both flavours, bitstream images, FluxEngine and Applesauce flux files,
// zipped KryoFlux sets, a few key streams, and what the simulated Greaseweazle
// answers a read. Usage: write_fuzz_seeds SEED_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/device/device_tracks.h"
#include "image/device/greaseweazle.h"
#include "tests/support/dsk_builder.h"
#include "tests/support/zip_writer.h"
#include "tools/bitstream/bitstream_writer.h"
#include "tools/bitstream/pce_transcopy_writer.h"
#include "tools/device/simulated_greaseweazle.h"
#include "tools/flux/a2r_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/flux/fluxengine_writer.h"
#include "tools/mfm/mfm_track_encoder.h"

namespace {

void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

DskSectorSpec sector(uint8_t c, uint8_t h, uint8_t r, uint8_t n, std::size_t stored,
                     uint8_t st1 = 0, uint8_t st2 = 0) {
    return dskSector(c, h, r, n, dskPattern(c * 2 + h, r, stored), st1, st2);
}

// A scenery-shaped track: five 1024-byte sectors 101 to 105 (kept short here).
DskTrackSpec sceneryTrack(uint8_t c, uint8_t h, std::size_t stored) {
    DskTrackSpec t;
    t.sizeCode = 3;
    for (uint8_t r = 101; r <= 105; ++r) {
        t.sectors.push_back(sector(c, h, r, 3, stored));
    }
    return t;
}

// The simulated device's side of a conversation, kept as it is read.
class RecordedLine final : public ByteTransport {
  public:
    explicit RecordedLine(SimulatedGreaseweazle& device) : device_(device) {}
    TransportStatus write(std::span<const uint8_t> bytes, uint32_t) override {
        device_.receive(bytes);
        return TransportStatus::Ok;
    }
    TransportStatus read(std::span<uint8_t> into, std::size_t& got, uint32_t timeoutMs) override {
        got = device_.send(into);
        answers.insert(answers.end(), into.begin(),
                       into.begin() + static_cast<std::ptrdiff_t>(got));
        clockMs_ += got == 0 ? timeoutMs : 0;
        return got == 0 ? TransportStatus::TimedOut : TransportStatus::Ok;
    }
    TransportStatus setBaud(uint32_t baud) override {
        device_.lineRate(baud);
        return TransportStatus::Ok;
    }
    void discardInput() override { device_.hostDiscarded(); }
    uint64_t nowMs() override { return clockMs_; }
    std::vector<uint8_t> answers;

  private:
    SimulatedGreaseweazle& device_;
    uint64_t clockMs_ = 0;
};

// A device seed: two control bytes (see fuzz_device.cpp), then the answers
// the simulated device gave three reads of short tracks.
std::vector<uint8_t> deviceSession(const SimulatedFaults& faults, uint8_t shape) {
    SimulatedGreaseweazle device(faults);
    // Short turns (a few hundred transitions), to keep the seeds small.
    for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
        FluxTrack turn;
        turn.tickNs = 1.0;
        for (unsigned i = 0; i < 300; ++i) {
            turn.intervals.push_back(4000 + 2000 * ((i * 7 + cylinder) % 3));
        }
        turn.intervals.push_back(30'000);
        device.setTrack(cylinder, 0, turn);
    }
    RecordedLine line(device);
    Greaseweazle gw(line);
    std::string error;
    if (gw.open(error) == DeviceFault::None) {
        DeviceTracks tracks(gw, {});
        for (uint8_t cylinder = 0; cylinder < 3; ++cylinder) {
            tracks.track(cylinder, 0);
        }
        tracks.stop();
    }
    std::vector<uint8_t> seed = {shape, 0};
    seed.insert(seed.end(), line.answers.begin(), line.answers.end());
    return seed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fuzz_seeds SEED_DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];

    // Extended: every status combination, weak, short and absent sectors.
    DskTrackSpec mixed;
    mixed.sectors = {sector(0, 0, 1, 1, 256),          sector(0, 0, 2, 1, 256, 0x20, 0x20),
                     sector(0, 0, 3, 1, 256, 0x20, 0), sector(0, 0, 4, 1, 0, 0x01, 0x01),
                     sector(0, 0, 5, 1, 256, 0, 0x40), sector(0, 0, 6, 1, 3 * 256),
                     sector(0, 0, 7, 1, 60),           sector(0, 0, 7, 1, 256, 0x01, 0)};
    DskTrackSpec fm = sceneryTrack(1, 0, 0);
    fm.recordingMode = 1;
    write(dir / "dsk" / "extended-mixed.dsk", buildExtendedDsk(2, 1, {mixed, fm}));
    write(
        dir / "dsk" / "extended-scenery.dsk",
        buildExtendedDsk(
            2, 2, {std::nullopt, sceneryTrack(0, 1, 256), sceneryTrack(1, 0, 1024), std::nullopt}));

    // Standard: fixed slots, a sector larger than its slot.
    DskTrackSpec boot;
    boot.sizeCode = 1;
    for (uint8_t r = 1; r <= 8; ++r) {
        boot.sectors.push_back(sector(0, 0, r, 1, 256));
    }
    DskTrackSpec odd;
    odd.sizeCode = 1;
    odd.sectors = {sector(1, 0, 101, 3, 256, 0, 0x40), sector(1, 0, 102, 0, 256, 0x04, 0)};
    write(dir / "dsk" / "standard.dsk", buildStandardDsk(2, 1, 0x100 + 8 * 256, {boot, odd}));

    // Bitstream images: one cylinder, short tracks, good, bad and deleted sectors.
    SectorMap small;
    for (uint8_t head = 0; head < 2; ++head) {
        Track track;
        track.head = head;
        for (uint8_t r = 1; r <= 3; ++r) {
            Sector s;
            s.head = head;
            s.sectorId = r;
            s.sizeCode = 0;
            s.data.assign(128, static_cast<uint8_t>(r + 16 * head));
            s.dataError = r == 2 && head == 1;
            s.deleted = r == 3 && head == 0;
            track.sectors.push_back(s);
        }
        small.tracks.push_back(track);
    }
    const std::size_t cells = 6000;
    write(dir / "hfe" / "small.hfe", bitstream::writeHfe(small, cells));
    write(dir / "hxc_mfm" / "small.mfm", bitstream::writeHxcMfm(small, cells));
    write(dir / "mfi" / "small.mfi", bitstream::writeMfi(small, cells));
    // The same file for the page's own inflater.
    write(dir / "page_mfi" / "small.mfi", bitstream::writeMfi(small, cells));
    write(dir / "86f" / "small.86f", bitstream::writeF86(small, cells));
    write(dir / "psi" / "small.psi", bitstream::writePsi(small));
    write(dir / "pri" / "small.pri", bitstream::writePri(small, cells));
    write(dir / "tc" / "small.tc", bitstream::writeTc(small, cells));
    const PackedCells encoded = encodeMfmTrack(small.tracks[0], cells);
    std::vector<uint8_t> track(encoded.bytes().begin(), encoded.bytes().end());
    track.insert(track.begin(), uint8_t{0x01});  // options: wrap around
    write(dir / "mfm_cells" / "track", track);

    // The small tracks, two revolutions each, as FluxEngine and Applesauce
    // files of each version.
    std::vector<FluxTrack> smallFlux;
    for (const Track& t : small.tracks) {
        FluxShape shape;
        shape.jitterNs = 60;
        shape.seed = t.head + 1u;
        const PackedCells turn = encodeMfmTrack(t, cells);
        smallFlux.push_back(fluxFromCells({turn, turn}, shape));
        smallFlux.back().head = t.head;
    }
    write(dir / "fluxengine" / "small-v2.flux", writeFluxEngineFile(smallFlux, 2));
    write(dir / "fluxengine" / "small-v1.flux", writeFluxEngineFile(smallFlux, 1));
    write(dir / "a2r" / "small-v3.a2r", writeA2r(smallFlux, 3));
    write(dir / "a2r" / "small-v2.a2r", writeA2r(smallFlux, 2));
    std::filesystem::create_directories(dir / "fluxengine_db");
    for (const unsigned version : {2u, 3u}) {
        std::string error;
        const std::string name = "small-v" + std::to_string(version) + ".flux";
        if (!writeFluxEngineDatabase(dir / "fluxengine_db" / name, smallFlux, version, error)) {
            std::fprintf(stderr, "write_fuzz_seeds: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
    }

    // Zipped KryoFlux sets, each track played back as make_flux_image plays
    // it: the small tracks, whole in the zip's top folder and in a folder of
    // their own beside a note; and a scenery track's full turn.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> set;
    for (const Track& t : small.tracks) {
        FluxShape shape;
        shape.jitterNs = 60;
        shape.seed = t.head + 1u;
        set.emplace_back(streamFileName(t.cylinder, t.head),
                         writeKryoFluxStream(fluxFromCells({encodeMfmTrack(t, cells)}, shape)));
    }
    write(dir / "page_zip" / "small-set.zip", zipArchive(set));
    auto inFolder = set;
    for (auto& [name, bytes] : inFolder) {
        name = "disk/" + name;
    }
    inFolder.emplace_back("disk/notes.txt", std::vector<uint8_t>{'h', 'i', '\n'});
    write(dir / "page_zip" / "set-in-folder.zip", zipArchive(inFolder));
    Track scenery;
    scenery.cylinder = 1;
    for (uint8_t r = 101; r <= 105; ++r) {
        Sector s;
        s.cylinder = 1;
        s.sectorId = r;
        s.sizeCode = 3;
        s.data = dskPattern(2, r, 1024);
        scenery.sectors.push_back(s);
    }
    write(dir / "page_zip" / "scenery-track.zip",
          zipArchive({{streamFileName(1, 0), writeKryoFluxStream(fluxFromCells(
                                                 {encodeMfmTrack(scenery)}, FluxShape{}))}}));

    // Key streams: a flags byte, two chunk numbers, a fault count, then keys.
    const std::string keys[] = {
        std::string("\0\0\0\0bac", 7),
        std::string("\0\0\0\0\x1b", 5),
        std::string("\0\0\0\0Zq\0pmLl", 12),
        std::string("\x1e\x02\x03\x01\x05\xff"
                    "ab@c",
                    10),
        std::string("\x01\0\0\0aaa", 7),
        std::string("\0\0\0\x02\x00\x02\xff\x04"
                    "bkf",
                    11),
    };
    int n = 0;
    for (const std::string& k : keys) {
        write(dir / "keys" / ("stream-" + std::to_string(n++)),
              std::vector<uint8_t>(k.begin(), k.end()));
    }
    SimulatedFaults overflowing;
    overflowing.overflowOnRead = 2;
    SimulatedFaults noDisk;
    noDisk.noIndex = true;
    SimulatedFaults old;
    old.firmwareMajor = 0;
    old.firmwareMinor = 24;
    old.sampleHz = 24'000'000;
    write(dir / "device" / "three-reads", deviceSession({}, 0x00));
    write(dir / "device" / "three-reads-big-chunks", deviceSession({}, 0x40));
    write(dir / "device" / "an-overflow", deviceSession(overflowing, 0x03));
    write(dir / "device" / "no-disk", deviceSession(noDisk, 0x40));
    write(dir / "device" / "old-firmware-24mhz", deviceSession(old, 0x85));
    return 0;
}
