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

// One conversion: the run, the one file it wrote (empty when none or more
// were written), and the command that repeats it.
struct Conversion {
    ProcessResult run;
    std::vector<uint8_t> file;
    std::string command;
};

// Converts `image` with `keys` (drive A, an entry, DOS drive C) into a fresh
// folder, with `extra` arguments after the keys.
inline Conversion convertImage(const std::string& image, const std::string& keys,
                               const std::vector<std::string>& extra = {}) {
    ScratchDir out;
    std::vector<std::string> arguments = {kKsconv,           image,    "--dir",
                                          "C=" + out.path(), "--keys", keys};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Conversion conversion;
    conversion.command = commandLine(arguments);
    conversion.run = runProcess(arguments);
    const std::vector<std::string> names = out.names();
    if (names.size() == 1) {
        conversion.file = readFileBytes(out / names.front());
    }
    return conversion;
}

// Whether `got` converted like `original`: the same exit status, screen and
// file; a failure says which and how to repeat the run.
inline ::testing::AssertionResult convertsAlike(const Conversion& got, const Conversion& original) {
    if (got.run.status != original.run.status) {
        return ::testing::AssertionFailure() << "status " << got.run.status << ", not "
                                             << original.run.status << ": " << got.command << "\n"
                                             << got.run.err;
    }
    if (got.run.out != original.run.out) {
        return ::testing::AssertionFailure() << "another screen: " << got.command;
    }
    if (got.file != original.file) {
        return ::testing::AssertionFailure() << "another file: " << got.command;
    }
    return ::testing::AssertionSuccess();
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
