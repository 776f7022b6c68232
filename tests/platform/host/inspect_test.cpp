// ksconv --inspect: the text and JSON descriptions of an image, and the exit
// status for a readable and a refused one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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
    EXPECT_NE(single.out.find("double step: no (--single-step was given)"), std::string::npos)
        << single.out;
    EXPECT_NE(single.out.find("cylinder 2 head 0 MFM, 5 sectors: 1/0/101/3 good"),
              std::string::npos)
        << single.out;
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

}  // namespace
