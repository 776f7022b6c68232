// Whole conversions of scenery disks in bitstream form: MAME's floptool turns
// the fixture maker's ImageDisk and TeleDisk files into HxC MFM and MAME MFI
// files, and the project's own writer into HFE and 86F. Each must give the
// same screen and the same scenery file as the ImageDisk original.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kKsconv = KSCONV_BINARY_DIR "/ksconv";
const std::string kMakeBitstream = KSCONV_BINARY_DIR "/tools/make_bitstream";
const std::string kFloptool = "/usr/bin/floptool";

struct Outcome {
    ProcessResult run;
    std::vector<uint8_t> file;
    std::string command;
};

// Converts `image` with `keys` (drive A, an entry, DOS drive C) into a fresh folder.
Outcome convert(const std::string& image, const std::string& keys,
                const std::vector<std::string>& extra = {}) {
    ScratchDir out;
    std::vector<std::string> arguments = {kKsconv,           image,    "--dir",
                                          "C=" + out.path(), "--keys", keys};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    Outcome outcome;
    outcome.command = commandLine(arguments);
    outcome.run = runProcess(arguments);
    const std::vector<std::string> names = out.names();
    if (names.size() == 1) {
        outcome.file = readFileBytes(out / names.front());
    }
    return outcome;
}

// Runs a converter; false with its output when it fails or writes nothing.
bool make(const std::vector<std::string>& arguments, const std::string& out, std::string& why) {
    const ProcessResult r = runProcess(arguments);
    if (r.status != 0 || !fs::exists(out)) {
        why = "Run this to repeat: " + commandLine(arguments) + "\n" + r.out + r.err;
        return false;
    }
    return true;
}

class BitstreamConversion : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kFloptool)) {
            GTEST_SKIP() << "MAME's floptool is not installed (Debian package mame-tools)";
        }
    }

    // Every bitstream form of the fixture with `options`, each converted
    // like the ImageDisk original.
    void expectSameAsImageDisk(const std::string& name, const std::vector<std::string>& options,
                               const std::string& keys) {
        SCOPED_TRACE(name);
        std::string error;
        const std::string imd = dir / (name + ".imd");
        const std::string td0 = dir / (name + ".td0");
        ASSERT_TRUE(makeSceneryImage("imd", options, imd, error)) << error;
        ASSERT_TRUE(makeSceneryImage("tele", options, td0, error)) << error;
        std::vector<std::string> forms;
        for (const auto& [source, format] : {std::pair{imd, "imd"}, std::pair{td0, "td0"}}) {
            for (const char* target : {"mfm", "mfi"}) {
                const std::string out = source + "." + target;
                ASSERT_TRUE(
                    make({kFloptool, "flopconvert", format, target, source, out}, out, error))
                    << error;
                forms.push_back(out);
            }
        }
        for (const char* target : {"hfe", "86f"}) {
            const std::string out = imd + "." + target;
            ASSERT_TRUE(make({kMakeBitstream, imd, out}, out, error)) << error;
            forms.push_back(out);
        }
        const Outcome original = convert(imd, keys);
        // 0, or 1 where the damage leaves blocks of the file zero bytes.
        ASSERT_TRUE(original.run.status == 0 || original.run.status == 1) << original.command;
        for (const std::string& form : forms) {
            const Outcome got = convert(form, keys);
            EXPECT_EQ(got.run.status, original.run.status) << got.command << "\n" << got.run.err;
            EXPECT_EQ(got.run.out, original.run.out) << got.command;
            EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
        }
    }

    ScratchDir dir;
};

TEST_F(BitstreamConversion, EachCatalogueBlockCount) {
    const struct {
        const char* lastBlock;
        char entry;
    } cases[] = {{"129", 'a'}, {"160", 'h'}, {"176", 'g'}, {"177", 'k'}, {"254", 'l'}};
    for (const auto& c : cases) {
        expectSameAsImageDisk(std::string("last") + c.lastBlock, {"--last-block", c.lastBlock},
                              std::string("a") + c.entry + "c");
    }
}

TEST_F(BitstreamConversion, EachDamageOption) {
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"missing", {"--missing-block", "100"}},
        {"data-error", {"--data-error-block", "7"}},
        {"deleted", {"--deleted-block", "7"}},
        {"unreadable-boot", {"--unreadable-boot"}},
        {"boot-data-error", {"--boot-data-error", "3"}},
        {"ends-early", {"--last-block", "123"}},
        {"blank", {"--blank"}},
    };
    for (const auto& c : cases) {
        expectSameAsImageDisk(c.name, c.options, "alc");
    }
}

// A 40-track disk imaged in an 80-track drive converts like the plain one,
// in every form; forced single stepping fails its reads as a plain drive would.
TEST_F(BitstreamConversion, DoubleSteppedImages) {
    std::string error;
    const std::string plain = dir / "plain.imd";
    const std::string imd = dir / "stepped.imd";
    const std::string td0 = dir / "stepped.td0";
    ASSERT_TRUE(makeSceneryImage("imd", {}, plain, error)) << error;
    ASSERT_TRUE(makeSceneryImage("imd", {"--double-step"}, imd, error)) << error;
    ASSERT_TRUE(makeSceneryImage("tele", {"--double-step"}, td0, error)) << error;
    std::vector<std::string> forms = {imd, td0};
    // floptool's ImageDisk reader puts the cylinder-map flag into the ID's
    // head byte, so its bitstream forms start from the TeleDisk file.
    for (const char* target : {"mfm", "mfi"}) {
        const std::string out = td0 + "." + target;
        ASSERT_TRUE(make({kFloptool, "flopconvert", "td0", target, td0, out}, out, error)) << error;
        forms.push_back(out);
    }
    for (const char* target : {"hfe", "86f"}) {
        const std::string out = imd + "." + target;
        ASSERT_TRUE(make({kMakeBitstream, imd, out}, out, error)) << error;
        forms.push_back(out);
    }
    const Outcome original = convert(plain, "alc");
    for (const std::string& form : forms) {
        const Outcome got = convert(form, "alc", {"--trace"});
        EXPECT_EQ(got.run.out, original.run.out) << got.command;
        EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
        EXPECT_NE(got.run.err.find("double step: tracks on even physical cylinders"),
                  std::string::npos)
            << got.command << "\n"
            << got.run.err.substr(0, 400);
        const Outcome forced = convert(form, "alc", {"--single-step"});
        EXPECT_NE(forced.run.out, original.run.out) << forced.command;
        EXPECT_NE(forced.run.out.find("disk error"), std::string::npos) << forced.command;
        EXPECT_FALSE(forced.file == original.file) << forced.command;
    }
    // The report says which stepping was used and why.
    const std::string report = dir / "run.json";
    const Outcome reported = convert(imd, "alc", {"--report", report});
    ASSERT_EQ(reported.run.status, 0) << reported.command;
    const nlohmann::json images = nlohmann::json::parse(readFileBytes(report))["images"];
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["double_step"], true);
    EXPECT_NE(images[0]["double_step_reason"].get<std::string>().find("physical / 2"),
              std::string::npos);

    // And forcing double steps on a plain image loses every other cylinder.
    const Outcome forced = convert(plain, "alc", {"--double-step"});
    EXPECT_NE(forced.run.out.find("disk error"), std::string::npos) << forced.command;
}

}  // namespace
