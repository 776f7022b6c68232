// ksconv --inspect: the text and JSON descriptions of an image, of a capture
// of only some tracks, and the exit status for a readable and a refused one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/flux/a2r_writer.h"
#include "tools/flux/flux_writer.h"
#include "tools/flux/fluxengine_writer.h"

namespace {

// Runs the inspector as a child process on images made for the test, then checks the exit status,
// parses the JSON and searches the text for exact pieces. Whole disks come from the shared fixture
// maker. Captures of a few tracks are built here: sectors are encoded to MFM cells, the cells
// become flux, and a writer turns the flux into the bytes of a file. Descriptions are expected on
// standard output and refusals on standard error with status 2.
TEST(Inspect, JsonGivesEveryTrackAndSector) {
    ScratchDir dir;
    const std::string image = dir / "disk.imd";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("imd",
                                 {"--data-error-block", "7", "--deleted-block", "8",
                                  "--missing-block", "9", "--double-step"},
                                 image, error))
        << error;
    const ProcessResult r = runProcess({kKsconv, "--inspect", "--json", image});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json report = nlohmann::json::parse(r.out);
    EXPECT_EQ(report["format"], "ImageDisk");
    EXPECT_EQ(report["double_step"], true);
    EXPECT_EQ(report["path"], image);
    EXPECT_EQ(report["geometry"]["heads"], 2);
    // The missing block is not counted, while the sectors with a data error or a deleted mark are,
    // which gives 403.
    EXPECT_EQ(report["geometry"]["sectors"], 9 + 395 - 1);
    EXPECT_EQ(report["geometry"]["tracks"], report["tracks"].size());
    EXPECT_NE(report["double_step_reason"].get<std::string>().find("physical / 2"),
              std::string::npos);
    // These are 40 cylinders times 2 heads, counted after the double-step mapping, and not 80
    // positions of the drive's head.
    ASSERT_EQ(report["tracks"].size(), 80u);
    std::map<std::string, int> states;
    for (const auto& track : report["tracks"]) {
        EXPECT_EQ(track["encoding"], "MFM");
        for (const auto& sector : track["sectors"]) {
            // After the double-step mapping a track's place is its sectors' ID cylinder.
            EXPECT_EQ(sector["cylinder"], track["cylinder"]);
            EXPECT_EQ(sector["head"], track["head"]);
            ++states[sector["state"].get<std::string>()];
            // A hash is there exactly when the sector has bytes, so a data error or a deleted mark
            // does not remove it. SHA-256 gives 32 bytes, written as 64 hex digits.
            EXPECT_EQ(sector.contains("sha256"), sector["state"] != "no_data");
            if (sector.contains("sha256")) {
                EXPECT_EQ(sector["sha256"].get<std::string>().size(), 64u);
            }
        }
    }
    // 9 boot sectors and 39 x 2 x 5 + 5 data sectors, less the missing block.
    EXPECT_EQ(states["good"], 9 + 395 - 3);
    EXPECT_EQ(states["data_error"], 1);
    EXPECT_EQ(states["deleted"], 1);

    // With the mapping off, the text counts head positions, so ID cylinder 2 appears at cylinder
    // 4. That track holds blocks 5 to 9 as sectors 101 to 105, which puts the damaged blocks 7, 8
    // and 9 at IDs 103, 104 and 105.
    const ProcessResult single = runProcess({kKsconv, "--inspect", "--single-step", image});
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_NE(single.out.find("format: ImageDisk\n"), std::string::npos) << single.out;
    EXPECT_NE(
        single.out.find(
            "double step: no (--single-step was given, though the image looks double-stepped"),
        std::string::npos)
        << single.out;
    // A summary a person reads: counts per state, IDs as ranges, only what is
    // not good, the missing sector flagged (and nothing else), short lines
    // for tracks with nothing to report.
    for (const char* line :
         {"sector states: 1 data_error, 1 deleted, 401 good\n",
          "cylinder 2 head 0 MFM: 5 sectors, IDs 101-105 of 1024 bytes, ID cylinder 1",
          "cylinder 4 head 0 MFM: 4 sectors, IDs 101-104 of 1024 bytes, ID cylinder 2; 103 "
          "data_error; 104 deleted; GAP: no sector 105\n"}) {
        EXPECT_NE(single.out.find(line), std::string::npos) << line << "\n" << single.out;
    }
    std::size_t gaps = 0;
    // `at` is left on the match itself, so the step of one is needed to keep `find` from returning
    // the same place for ever.
    for (std::size_t at = 0; (at = single.out.find("GAP: no sector ", at)) != std::string::npos;
         ++at) {
        ++gaps;
    }
    EXPECT_EQ(gaps, 1u) << single.out;
    std::istringstream lines(single.out);
    for (std::string line; std::getline(lines, line);) {
        // The first semicolon on a track's line starts the list of what is wrong with it, so the
        // length limit is for lines without one.
        if (line.rfind("cylinder ", 0) == 0 && line.find(';') == std::string::npos) {
            EXPECT_LE(line.size(), 100u) << line;
        }
    }
}

TEST(Inspect, ARefusedImageGivesStatus2AndOneLine) {
    ScratchDir dir;
    const std::string image = dir / "bad.hfe";
    // This is the HFE signature and one more byte: enough to be taken for that format, too short
    // for its header.
    writeFileBytes(image, std::vector<uint8_t>{'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0});
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{kKsconv, "--inspect", image},
          std::vector<std::string>{kKsconv, "--inspect", "--json", image}}) {
        const ProcessResult r = runProcess(arguments);
        EXPECT_EQ(r.status, 2);
        // Standard output stays empty with --json too, so a caller that parses it gets no partial
        // document.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(image + ": damaged HFE image"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Several images in one call: each described in turn, as one JSON array;
// a refused one is named on standard error and gives status 2, and the
// others are still described.
TEST(Inspect, SeveralImagesInOneCall) {
    ScratchDir dir;
    const std::string first = dir / "first.imd";
    const std::string second = dir / "second.imd";
    std::string error;
    ASSERT_TRUE(makeSceneryImage("imd", {}, first, error)) << error;
    ASSERT_TRUE(makeSceneryImage("imd", {"--double-step"}, second, error)) << error;
    // This file is not created. It stands between two good images in the JSON call below, so the
    // run has to go on past it.
    const std::string missing = dir / "missing.imd";

    const ProcessResult text = runProcess({kKsconv, "--inspect", first, second});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("image: " + first + "\n"), std::string::npos) << text.out;
    // The leading newline shows that the second description starts on a line of its own.
    EXPECT_NE(text.out.find("\nimage: " + second + "\n"), std::string::npos) << text.out;

    const ProcessResult json = runProcess({kKsconv, "--inspect", "--json", first, missing, second});
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.err.find(missing), std::string::npos) << json.err;
    const nlohmann::json all = nlohmann::json::parse(json.out);
    ASSERT_TRUE(all.is_array());
    // The array has no entry for the refused image, so positions in it can differ from those on
    // the command line: `second` is the third path given but `all[1]` here. A caller should match
    // entries by `path`.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["path"], first);
    EXPECT_EQ(all[1]["path"], second);
    EXPECT_EQ(all[1]["double_step"], true);
}

// The flux of a nine-sector track at (cylinder, head), its IDs saying so.
FluxTrack nineSectors(unsigned cylinder, unsigned head) {
    Track track;
    track.cylinder = static_cast<uint8_t>(cylinder);
    track.head = static_cast<uint8_t>(head);
    for (uint8_t id = 1; id <= 9; ++id) {
        Sector sector;
        sector.cylinder = track.cylinder;
        sector.head = track.head;
        sector.sectorId = id;
        sector.sizeCode = 2;
        // The length has to agree with the size code: 128 << 2 is 512. The fill is the sector's
        // own ID.
        sector.data.assign(512, id);
        track.sectors.push_back(std::move(sector));
    }
    // The cells of one turn are passed twice, so the capture has two identical revolutions.
    const PackedCells cells = encodeMfmTrack(track, trackTiming(track).cellsPerTurn);
    FluxTrack flux = fluxFromCells({cells, cells}, FluxShape{});
    // The cells carry the place inside the sector IDs alone. The capture's own cylinder and head
    // are separate fields and have to be set as well.
    flux.cylinder = cylinder;
    flux.head = head;
    return flux;
}

// A capture of some tracks names those, and no cylinder or head count it
// does not have; its tracks are described as any others.
TEST(Inspect, ACaptureOfSomeTracksNamesThemAndClaimsNoGeometry) {
    ScratchDir dir;
    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
        const char* geometry;
        std::size_t tracks;
    } cases[] = {
        {"one.flux", writeFluxEngineFile({nineSectors(5, 1)}),
         "geometry: only some tracks, 1 track (head 1: cylinder 5), 9 sectors: 9 of 512 bytes\n",
         1},
        {"three.a2r", writeA2r({nineSectors(0, 0), nineSectors(1, 0), nineSectors(5, 1)}),
         "geometry: only some tracks, 3 tracks (head 0: cylinders 0-1; head 1: cylinder 5), 27 "
         "sectors: 27 of 512 bytes\n",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string image = dir / c.file;
        writeFileBytes(image, c.bytes);
        const ProcessResult text = runProcess({kKsconv, "--inspect", image});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(c.geometry), std::string::npos) << text.out;
        // A full grid is worded `2 cylinders, 2 heads`, with a comma after the word, while the
        // list of tracks has `cylinders 0-1;`. Searching with the comma therefore finds a claimed
        // count and not the list.
        EXPECT_EQ(text.out.find("cylinders, "), std::string::npos) << text.out;
        EXPECT_NE(
            text.out.find("cylinder 5 head 1 MFM 250 kbps: 9 sectors, IDs 1-9 of 512 bytes\n"),
            std::string::npos)
            << text.out;

        const ProcessResult json = runProcess({kKsconv, "--inspect", "--json", image});
        ASSERT_EQ(json.status, 0) << json.err;
        const nlohmann::json report = nlohmann::json::parse(json.out);
        const nlohmann::json& geometry = report["geometry"];
        EXPECT_EQ(geometry["partial"], true);
        EXPECT_FALSE(geometry.contains("cylinders"));
        EXPECT_FALSE(geometry.contains("heads"));
        EXPECT_EQ(geometry["tracks"], c.tracks);
        EXPECT_EQ(geometry["sectors"], 9 * c.tracks);
        ASSERT_EQ(geometry["present"].size(), c.tracks);
        // The track at (5, 1) is the last in both cases, so one check does for both.
        EXPECT_EQ(geometry["present"].back(), (nlohmann::json{{"cylinder", 5}, {"head", 1}}));
    }
    // Every place of a grid: the geometry as before.
    const std::string whole = dir / "whole.a2r";
    // Cylinders 0 and 1 on heads 0 and 1 leave no place empty, so the counts are given again: 4
    // tracks of 9 sectors make 36.
    writeFileBytes(whole, writeA2r({nineSectors(0, 0), nineSectors(0, 1), nineSectors(1, 0),
                                    nineSectors(1, 1)}));
    const ProcessResult text = runProcess({kKsconv, "--inspect", whole});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("geometry: 2 cylinders, 2 heads, 4 tracks, 36 sectors: 36 of 512 "
                            "bytes\n"),
              std::string::npos)
        << text.out;
}

}  // namespace
