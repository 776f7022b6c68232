// Writes flux images for tests and fuzzing: a disk image that ksconv reads,
// at the data rate it states, played back as a drive would read it (speed, drift, jitter, several
// revolutions), as a set of KryoFlux stream files, an .scp file, a
// FluxEngine .flux file (protobuf or SQLite, each in two versions) or an
// Applesauce .a2r file (version 3 or 2); or the real flux of a KryoFlux set
// rewritten in one of the others.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <tuple>

#include "image/flux/flux_image.h"
#include "image/flux/kryoflux_stream.h"
#include "image/image_file.h"
#include "tools/flux/a2r_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/flux/fluxengine_writer.h"
#include "tools/flux/stream_set.h"

namespace {

// Filled by main from the command line and then only read. The sector image path uses every field,
// while the KryoFlux path takes nothing but in, out and format, so the speed, jitter, revolution
// and bad sector settings have no effect on a set's own flux.
struct Options {
    std::string in;
    std::string out;
    std::string format = "kryoflux";
    unsigned revolutions = 3;
    // A base that fromSectorImage copies for each track, replacing cellNs and seed in the copy.
    FluxShape shape;
    bool doubleStep = false;
    std::vector<std::string> badSectors;  // "C.H.ID"
    unsigned goodFrom = 0;                // revolution from which they read well
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Both input paths end here. The format names are not checked again: whatever matches no branch is
// written as a KryoFlux set, so a new name in main's list needs its own branch here.
bool writeTracks(const Options& options, const std::vector<FluxTrack>& tracks) {
    if (options.format == "scp") {
        return writeFile(options.out, writeScp(tracks));
    }
    if (options.format == "fluxengine" || options.format == "fluxengine-v1") {
        return writeFile(options.out,
                         writeFluxEngineFile(tracks, options.format == "fluxengine" ? 2 : 1));
    }
    if (options.format == "fluxengine-sqlite" || options.format == "fluxengine-sqlite-v2") {
        std::string error;
        // The only writer here that opens its output by itself and gives a reason for failing, so
        // the message is printed at this point; the others return bytes for writeFile.
        if (!writeFluxEngineDatabase(options.out, tracks,
                                     options.format == "fluxengine-sqlite" ? 3 : 2, error)) {
            std::cerr << "make_flux_image: " << options.out << ": " << error << "\n";
            return false;
        }
        return true;
    }
    if (options.format == "a2r" || options.format == "a2r2") {
        return writeFile(options.out, writeA2r(tracks, options.format == "a2r" ? 3 : 2));
    }
    // Here the output is a folder, and one that already exists is accepted. File names come from
    // cylinder and head alone, so two tracks at the same place would leave only the later one. A
    // failed write ends the loop with the earlier files still on disk.
    std::filesystem::create_directories(options.out);
    for (const FluxTrack& track : tracks) {
        if (!writeFile(options.out + "/" + streamFileName(track.cylinder, track.head),
                       writeKryoFluxStream(track))) {
            return false;
        }
    }
    return true;
}

using SectorKey = std::tuple<unsigned, unsigned, unsigned>;

// "3.0.5" becomes the key {3, 0, 5}, and a repeated text adds nothing. A text without three
// numbers throws, which main turns into a message and exit code.
std::set<SectorKey> parseBadSectors(const std::vector<std::string>& texts) {
    std::set<SectorKey> keys;
    for (const std::string& text : texts) {
        unsigned c = 0, h = 0, r = 0;
        if (std::sscanf(text.c_str(), "%u.%u.%u", &c, &h, &r) != 3) {
            throw CLI::ValidationError("--bad-sector", text + ": expected CYLINDER.HEAD.ID");
        }
        keys.insert({c, h, r});
    }
    return keys;
}

// Every track of a sector image played back as flux.
int fromSectorImage(const Options& options) {
    MountedDisk image;
    std::string message;
    // Single stepping keeps the image's own cylinder numbers, which the doubling further down
    // relies on.
    if (loadImage(options.in, image, message, Stepping::Single) != LoadStatus::Loaded) {
        std::cerr << "make_flux_image: " << message << "\n";
        return 1;
    }
    const std::set<SectorKey> bad = parseBadSectors(options.badSectors);
    std::vector<FluxTrack> tracks;
    // Each track takes the next seed, so with 10 the tracks get 10, 11, 12 and so on: their jitter
    // differs, yet the same options give the same flux again.
    uint32_t seed = options.shape.seed;
    for (const Track& track : everyTrack(image.tracks()).tracks) {
        // At the rate the image states for the track.
        const TrackTiming timing = trackTiming(track);
        // Every turn as the image holds the track, but for the sectors that
        // still read bad on it.
        const PackedCells whole = encodeMfmTrack(track, timing.cellsPerTurn);
        std::vector<PackedCells> turns;
        for (unsigned r = 1; r <= options.revolutions; ++r) {
            Track copy = track;
            bool worn = false;
            for (Sector& sector : copy.sectors) {
                // Turns count from 1, so with goodFrom 3 and three revolutions the first two are
                // bad and the third is good. With goodFrom 0 or 1 no turn is made bad, whatever
                // sectors are listed. The key uses the track's place in the image, before any
                // doubling, and not the cylinder and head in the sector's ID field.
                if (r < options.goodFrom &&
                    bad.count({track.cylinder, track.head, sector.sectorId})) {
                    // The encoder then writes the data unchanged but with a wrong CRC. Sectors the
                    // image already marks bad stay so in every turn.
                    sector.dataError = true;
                    worn = true;
                }
            }
            turns.push_back(worn ? encodeMfmTrack(copy, timing.cellsPerTurn) : whole);
        }
        FluxShape shape = options.shape;
        // Cell length and cells per turn must come from the same timing: at 250 kbps a cell is
        // 2000 ns, and 100000 of them fill a 200 ms turn.
        shape.cellNs = timing.cellNs;
        shape.seed = seed++;
        FluxTrack flux = fluxFromCells(turns, shape);
        // Cylinder 5 goes to 10, and the blank track made below takes 11, so no two tracks share a
        // place.
        flux.cylinder = options.doubleStep ? 2 * track.cylinder : track.cylinder;
        flux.head = track.head;
        tracks.push_back(std::move(flux));
        if (options.doubleStep) {
            // The odd place between two tracks: formatted gap only.
            std::vector<PackedCells> blank(options.revolutions,
                                           encodeMfmTrack(Track{}, timing.cellsPerTurn));
            // Uses the neighbour's shape, seed included. Having no sectors, the track holds just
            // the index mark and gap bytes.
            FluxTrack between = fluxFromCells(blank, shape);
            between.cylinder = 2 * track.cylinder + 1;
            between.head = track.head;
            tracks.push_back(std::move(between));
        }
    }
    return writeTracks(options, tracks) ? 0 : 1;
}

// A KryoFlux set's own flux, track by track, into the chosen container.
int fromKryoFlux(const Options& options) {
    std::vector<FluxTrack> tracks;
    std::string error;
    if (readStreamSet(options.in, tracks, error) != FluxLoad::Loaded) {
        std::cerr << "make_flux_image: " << options.in << ": " << error << "\n";
        return 1;
    }
    return writeTracks(options, tracks) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes flux images (KryoFlux stream sets, .scp, .flux, .a2r) for tests",
                 "make_flux_image"};
    Options options;
    app.add_option("--in", options.in, "A disk image ksconv reads, or a KryoFlux set")->required();
    app.add_option("--out", options.out, "The folder (kryoflux) or file (the others) to write")
        ->required();
    app.add_option("--format", options.format,
                   "kryoflux, scp, fluxengine (protobuf, version 2), fluxengine-v1, "
                   "fluxengine-sqlite (database version 3), fluxengine-sqlite-v2, a2r (version "
                   "3) or a2r2")
        ->check(CLI::IsMember({"kryoflux", "scp", "fluxengine", "fluxengine-v1",
                               "fluxengine-sqlite", "fluxengine-sqlite-v2", "a2r", "a2r2"}));
    // At least one turn is needed, as the loop in fromSectorImage would otherwise hand
    // fluxFromCells an empty list.
    app.add_option("--revolutions", options.revolutions, "Revolutions per track")
        ->check(CLI::Range(1, 32));
    app.add_option("--speed", options.shape.speed, "Drive speed against the disk's (1.2: 360 rpm)");
    app.add_option("--drift", options.shape.drift, "Slow speed change over a turn, as a fraction");
    app.add_option("--jitter", options.shape.jitterNs, "Spread of each transition, in ns");
    app.add_option("--seed", options.shape.seed, "Seed of the jitter");
    app.add_flag(
        "--double-step", options.doubleStep,
        "Write each track at physical track 2c, as an 80-track drive reads a 40-track disk");
    app.add_option("--bad-sector", options.badSectors,
                   "CYLINDER.HEAD.ID read with a data CRC error before --good-from");
    app.add_option("--good-from", options.goodFrom,
                   "The revolution from which the --bad-sector sectors read well");
    CLI11_PARSE(app, argc, argv);
    // Parsing errors have been dealt with by the macro above; this catches the one parseBadSectors
    // throws later, once the image is loaded.
    try {
        std::string error;
        // Only asks whether the input is a stream set, so the visitor ignores the data. Any result
        // but NotFlux counts as one, even a failure: fromKryoFlux then reads the set again and
        // prints what is wrong, where the sector image loader would give a misleading message.
        const bool flux =
            visitStreamSet(
                options.in,
                [](unsigned, unsigned, std::span<const uint8_t>, std::string&) { return false; },
                error) != FluxLoad::NotFlux;
        return flux ? fromKryoFlux(options) : fromSectorImage(options);
    } catch (const CLI::Error& e) {
        return app.exit(e);
    }
}
