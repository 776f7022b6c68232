// The fixture for whole runs of the ksconv program: fixture images made on
// demand, a run with its repeat hint, and the screen of a whole run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expected_screen.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"

// The screen of a run that goes through every prompt: `report` after the drive.
inline std::string fullRunScreen(char source, char entry, char destination,
                                 const std::string& report = screen::kGood) {
    return screen::kSourcePrompt + screen::driveEcho(source) + report + screen::kMenu +
           screen::catalogueEcho(entry) + screen::kDestinationPrompt +
           screen::driveEcho(destination);
}

class ConversionRun : public ::testing::Test {
  protected:
    // Writes a fixture image with the fixture maker's `options`.
    std::string image(const std::vector<std::string>& options = {},
                      const std::string& type = "imd") {
        const std::string path = dir / ("disk" + std::to_string(images_++) + "." + type);
        std::string error;
        EXPECT_TRUE(makeSceneryImage(type, options, path, error)) << error;
        return path;
    }

    ProcessResult run(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), kKsconv);
        last_ = repeatHint(arguments);
        return runProcess(arguments, input);
    }
    const std::string& repeat() const { return last_; }

    ScratchDir dir;
    ScratchDir out;

    std::string last_;

  private:
    int images_ = 0;
};
