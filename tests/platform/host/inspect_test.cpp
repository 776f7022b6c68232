// ksconv --inspect: the text and JSON descriptions of an image, and the exit
// status for a readable and a refused one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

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
    EXPECT_EQ(report["geometry"]["sectors"], 9 + 395 - 1);
    EXPECT_EQ(report["geometry"]["tracks"], report["tracks"].size());
    EXPECT_NE(report["double_step_reason"].get<std::string>().find("physical / 2"),
              std::string::npos);
    ASSERT_EQ(report["tracks"].size(), 80u);
    std::map<std::string, int> states;
    for (const auto& track : report["tracks"]) {
        EXPECT_EQ(track["encoding"], "MFM");
        for (const auto& sector : track["sectors"]) {
            // After the double-step mapping a track's place is its sectors' ID cylinder.
            EXPECT_EQ(sector["cylinder"], track["cylinder"]);
            EXPECT_EQ(sector["head"], track["head"]);
            ++states[sector["state"].get<std::string>()];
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
    for (std::size_t at = 0; (at = single.out.find("GAP: no sector ", at)) != std::string::npos;
         ++at) {
        ++gaps;
    }
    EXPECT_EQ(gaps, 1u) << single.out;
    std::istringstream lines(single.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("cylinder ", 0) == 0 && line.find(';') == std::string::npos) {
            EXPECT_LE(line.size(), 100u) << line;
        }
    }
}

TEST(Inspect, ARefusedImageGivesStatus2AndOneLine) {
    ScratchDir dir;
    const std::string image = dir / "bad.hfe";
    writeFileBytes(image, std::vector<uint8_t>{'H', 'X', 'C', 'P', 'I', 'C', 'F', 'E', 0});
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{kKsconv, "--inspect", image},
          std::vector<std::string>{kKsconv, "--inspect", "--json", image}}) {
        const ProcessResult r = runProcess(arguments);
        EXPECT_EQ(r.status, 2);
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
    const std::string missing = dir / "missing.imd";

    const ProcessResult text = runProcess({kKsconv, "--inspect", first, second});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("image: " + first + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nimage: " + second + "\n"), std::string::npos) << text.out;

    const ProcessResult json = runProcess({kKsconv, "--inspect", "--json", first, missing, second});
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.err.find(missing), std::string::npos) << json.err;
    const nlohmann::json all = nlohmann::json::parse(json.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["path"], first);
    EXPECT_EQ(all[1]["path"], second);
    EXPECT_EQ(all[1]["double_step"], true);
}

}  // namespace
