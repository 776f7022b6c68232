// Whole conversions of scenery disks in every other form: MAME's floptool
// turns the fixture maker's ImageDisk and TeleDisk files into HxC MFM and MAME
// MFI files, the project's own writer makes HFE, 86F and MFI, and
// make_flux_image plays the ImageDisk file back as KryoFlux stream sets,
// .scp files, FluxEngine .flux files and Applesauce .a2r files with speed
// error, drift and jitter; a disk stated at 300 or
// 500 kbit/s is written at that rate. Each must give the same screen and the
// same scenery file as the ImageDisk original at 250 kbit/s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/platform/host/conversion_run.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/scenery_content.h"

namespace {

namespace fs = std::filesystem;

const std::string kMakeBitstream = KSCONV_TOOLS_DIR "/make_bitstream";
const std::string kMakeFlux = KSCONV_TOOLS_DIR "/make_flux_image";
const std::string kFloptool = "/usr/bin/floptool";

// How a form is made from the fixture maker's file.
enum class Maker { Floptool, Bitstream, Flux };

// A form of a scenery disk: the maker, the fixture file it starts from
// ("imd" or "td0"), and the maker's words: floptool's target, or the flux
// format and its playback (±3 % speed and drift, jitter as real drives show
// it, a 360 rpm drive).
struct Form {
    const char* name;
    Maker maker;
    const char* from;
    std::vector<std::string> words;
    // The data rate in kbit/s the fixture's image states, and the tools write.
    const char* rate = "250";
};

const Form kForms[] = {
    {"imd.mfm", Maker::Floptool, "imd", {"mfm"}},
    {"imd.mfi", Maker::Floptool, "imd", {"mfi"}},
    {"td0.mfm", Maker::Floptool, "td0", {"mfm"}},
    {"td0.mfi", Maker::Floptool, "td0", {"mfi"}},
    {"hfe", Maker::Bitstream, "imd", {}},
    {"86f", Maker::Bitstream, "imd", {}},
    {"kryoflux-slow",
     Maker::Flux,
     "imd",
     {"kryoflux", "--speed", "0.97", "--drift", "0.03", "--jitter", "100"}},
    {"scp-fast",
     Maker::Flux,
     "imd",
     {"scp", "--speed", "1.03", "--drift", "0.03", "--jitter", "100"}},
    {"kryoflux-360rpm",
     Maker::Flux,
     "imd",
     {"kryoflux", "--speed", "1.2", "--drift", "0.03", "--jitter", "80"}},
    // The same disk recorded at 300 kbit/s (as a 360 rpm drive writes it) and
    // at high density, 500 kbit/s: each form written at that rate.
    {"kryoflux-300k",
     Maker::Flux,
     "imd",
     {"kryoflux", "--speed", "0.97", "--drift", "0.03", "--jitter", "80"},
     "300"},
    {"300k.86f", Maker::Bitstream, "imd", {}, "300"},
    {"scp-500k",
     Maker::Flux,
     "imd",
     {"scp", "--speed", "1.03", "--drift", "0.03", "--jitter", "50"},
     "500"},
    {"kryoflux-500k",
     Maker::Flux,
     "imd",
     {"kryoflux", "--speed", "0.97", "--drift", "0.03", "--jitter", "50"},
     "500"},
    {"500k.mfi", Maker::Bitstream, "imd", {}, "500"},
    {"500k.hfe", Maker::Bitstream, "imd", {}, "500"},
    // FluxEngine's files, protobuf and SQLite, and Applesauce's, of both
    // versions, at each rate.
    {"fluxengine-360rpm",
     Maker::Flux,
     "imd",
     {"fluxengine", "--speed", "1.2", "--drift", "0.03", "--jitter", "80"}},
    {"fluxengine-sqlite-500k",
     Maker::Flux,
     "imd",
     {"fluxengine-sqlite", "--speed", "1.03", "--drift", "0.03", "--jitter", "50"},
     "500"},
    {"a2r-300k",
     Maker::Flux,
     "imd",
     {"a2r", "--speed", "0.97", "--drift", "0.03", "--jitter", "80"},
     "300"},
    {"a2r2", Maker::Flux, "imd", {"a2r2", "--speed", "1.03", "--drift", "0.03", "--jitter", "100"}},
};

void PrintTo(const Form& form, std::ostream* out) {
    *out << form.name;
}

class ConversionForms : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        if (GetParam().maker == Maker::Floptool && !fs::exists(kFloptool)) {
            GTEST_SKIP() << "MAME's floptool is not installed (Debian package mame-tools)";
        }
    }

    // The fixture with `options` in the form under test, made from the
    // ImageDisk file `imd` or the TeleDisk file `td0`, with `more` words for
    // the flux maker; false with the maker's output when it fails.
    bool make(const std::string& imd, const std::string& td0, const std::string& out,
              const std::vector<std::string>& more = {}) {
        const Form& form = GetParam();
        const std::string& in = std::string(form.from) == "td0" ? td0 : imd;
        std::vector<std::string> arguments;
        switch (form.maker) {
            case Maker::Floptool:
                arguments = {kFloptool, "flopconvert", form.from, form.words.at(0), in, out};
                break;
            case Maker::Bitstream:
                arguments = {kMakeBitstream, in, out};
                break;
            case Maker::Flux:
                arguments = {kMakeFlux, "--in", in, "--out", out, "--format", form.words.at(0)};
                arguments.insert(arguments.end(), form.words.begin() + 1, form.words.end());
                break;
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        const ProcessResult r = runProcess(arguments);
        EXPECT_EQ(r.status, 0) << "Run this to repeat: " << commandLine(arguments) << "\n"
                               << r.out << r.err;
        return r.status == 0 && fs::exists(out);
    }

    // The fixture's form, named after `stem`, for the fixture made with `options`.
    std::string formOf(const std::string& stem, std::vector<std::string> options,
                       const std::vector<std::string>& more = {}) {
        std::string error;
        options.insert(options.end(), {"--data-rate", GetParam().rate});
        const std::string imd = dir / (stem + ".imd");
        const std::string td0 = dir / (stem + ".td0");
        EXPECT_TRUE(makeSceneryImage("imd", options, imd, error)) << error;
        if (std::string(GetParam().from) == "td0") {
            EXPECT_TRUE(makeSceneryImage("tele", options, td0, error)) << error;
        }
        // The file name ends in the form's own extension (".mfi", ".hfe").
        const std::string extension = GetParam().maker == Maker::Floptool
                                          ? GetParam().words.at(0)
                                          : std::string(GetParam().name);
        const std::string out = dir / (stem + "." + GetParam().from + "." + extension);
        return make(imd, td0, out, more) ? out : "";
    }

    ScratchDir dir;
};

// The fixture with each option converts in this form like its ImageDisk original.
TEST_P(ConversionForms, ConvertsLikeTheImageDiskOriginal) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* keys;
    } cases[] = {
        // Each catalogue block count, with the entry that has it.
        {"last129", {"--last-block", "129"}, "aac"},
        {"last160", {"--last-block", "160"}, "ahc"},
        {"last176", {"--last-block", "176"}, "agc"},
        {"last177", {"--last-block", "177"}, "akc"},
        {"last254", {"--last-block", "254"}, "alc"},
        // Each kind of damage.
        {"missing", {"--missing-block", "100"}, "alc"},
        {"data-error", {"--data-error-block", "7"}, "alc"},
        {"deleted", {"--deleted-block", "7"}, "alc"},
        {"unreadable-boot", {"--unreadable-boot"}, "alc"},
        {"boot-data-error", {"--boot-data-error", "3"}, "alc"},
        {"ends-early", {"--last-block", "123"}, "alc"},
        {"blank", {"--blank"}, "alc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::string imd = dir / (std::string(c.name) + ".original.imd");
        ASSERT_TRUE(makeSceneryImage("imd", c.options, imd, error)) << error;
        const Conversion original = convertImage(imd, c.keys);
        // 0, or 1 where the damage leaves blocks of the file zero bytes.
        ASSERT_TRUE(original.run.status == 0 || original.run.status == 1) << original.command;
        const std::string form = formOf(c.name, c.options);
        ASSERT_FALSE(form.empty());
        const Conversion got = convertImage(form, c.keys);
        EXPECT_TRUE(convertsAlike(got, original));
        fs::remove_all(form);
    }
}

// A 40-track disk imaged in an 80-track drive converts like the plain one;
// forced single stepping fails its reads as a plain drive would. floptool's
// ImageDisk reader puts the cylinder-map flag into the ID's head byte, so its
// double-stepped forms start from the TeleDisk file only.
TEST_P(ConversionForms, DoubleSteppedConvertsLikeThePlainDisk) {
    if (GetParam().maker == Maker::Floptool && std::string(GetParam().from) == "imd") {
        GTEST_SKIP() << "floptool's ImageDisk reader loses the cylinder map";
    }
    std::string error;
    const std::string plain = dir / "plain.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, plain, error)) << error;
    const Conversion original = convertImage(plain, "alc");
    // The flux maker steps double itself; the others start from a stepped fixture.
    const bool flux = GetParam().maker == Maker::Flux;
    const std::string form =
        flux ? formOf("stepped", {}, {"--double-step"}) : formOf("stepped", {"--double-step"});
    ASSERT_FALSE(form.empty());
    const Conversion got = convertImage(form, "alc", {"--trace"});
    EXPECT_EQ(got.run.out, original.run.out) << got.command;
    EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
    EXPECT_NE(
        got.run.err.find(flux ? "double step" : "double step: tracks on even physical cylinders"),
        std::string::npos)
        << got.command << "\n"
        << got.run.err.substr(0, 400);
    const Conversion forced = convertImage(form, "alc", {"--single-step"});
    EXPECT_NE(forced.run.out.find("disk error"), std::string::npos) << forced.command;
    if (!flux) {
        EXPECT_NE(forced.run.out, original.run.out) << forced.command;
        EXPECT_FALSE(forced.file == original.file) << forced.command;
    }
}

// A sector whose data reads with a CRC error on the first two revolutions
// and well on the third is read good, and the report says from which turn.
TEST_P(ConversionForms, ASectorGoodOnlyOnALaterRevolution) {
    if (GetParam().maker != Maker::Flux) {
        GTEST_SKIP() << "only flux holds more than one revolution";
    }
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    const Conversion original = convertImage(imd, "alc");
    const scenery::Place place = scenery::blockPlace(7);
    const std::string sector = std::to_string(place.cylinder) + "." + std::to_string(place.head) +
                               "." + std::to_string(place.sectorId);
    const std::string flux = formOf("worn", {}, {"--bad-sector", sector, "--good-from", "3"});
    ASSERT_FALSE(flux.empty());
    const std::string report = dir / "report.json";
    const Conversion got = convertImage(flux, "alc", {"--report", report});
    EXPECT_EQ(got.run.out, original.run.out) << got.command;
    EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
    const std::vector<uint8_t> reportBytes = readFileBytes(report);
    const nlohmann::json run = nlohmann::json::parse(reportBytes.begin(), reportBytes.end());
    bool requested = false;
    for (const auto& request : run["disketteRequests"]) {
        if (request["cylinder"] == place.cylinder && request["head"] == place.head &&
            request["sectorId"] == place.sectorId) {
            requested = true;
            EXPECT_EQ(request["revolution"], 3) << got.command;
        } else if (request["sectorId"] != 1) {
            EXPECT_EQ(request["revolution"], 1) << got.command;
        }
    }
    EXPECT_TRUE(requested) << got.command;

    const ProcessResult inspected = runProcess({kKsconv, "--inspect", "--json", flux});
    const nlohmann::json description = nlohmann::json::parse(inspected.out);
    // The rate each track's flux shows: the stated rate times the drive's
    // speed (250 kbit/s in a 360 rpm drive shows 300), within a few per cent.
    const std::vector<std::string>& words = GetParam().words;
    const auto speedWord = std::find(words.begin(), words.end(), "--speed");
    const double shown =
        std::stod(GetParam().rate) * (speedWord != words.end() ? std::stod(*(speedWord + 1)) : 1.0);
    bool found = false;
    for (const auto& track : description["tracks"]) {
        EXPECT_NEAR(track["data_rate_kbps"].get<double>(), shown, shown * 0.05) << flux;
        for (const auto& s : track["sectors"]) {
            if (s["cylinder"] == place.cylinder && s["head"] == place.head &&
                s["sector"] == place.sectorId) {
                found = true;
                EXPECT_EQ(s["state"], "good") << flux;
                EXPECT_EQ(s["revolution"], 3) << flux;
            }
        }
    }
    EXPECT_TRUE(found) << flux;

    // Without a good revolution the sector stays a data error, and the run says so.
    const std::string worn = formOf("worn-out", {}, {"--bad-sector", sector, "--good-from", "9"});
    ASSERT_FALSE(worn.empty());
    const Conversion failed = convertImage(worn, "alc");
    EXPECT_NE(failed.run.out.find("disk error"), std::string::npos) << failed.command;
}

INSTANTIATE_TEST_SUITE_P(EveryForm, ConversionForms, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// The double-stepped fixtures themselves convert like the plain disk, and fail
// under forced single stepping; the report says which stepping was used and
// why; forcing double steps on a plain image loses every other cylinder.
TEST(DoubleSteppedSectorImages, ConvertLikeThePlainDiskAndTheReportSaysWhy) {
    ScratchDir dir;
    std::string error;
    const std::string plain = dir / "plain.imd";
    const std::string imd = dir / "stepped.imd";
    const std::string td0 = dir / "stepped.td0";
    ASSERT_TRUE(makeSceneryImage("imd", {}, plain, error)) << error;
    ASSERT_TRUE(makeSceneryImage("imd", {"--double-step"}, imd, error)) << error;
    ASSERT_TRUE(makeSceneryImage("tele", {"--double-step"}, td0, error)) << error;
    const Conversion original = convertImage(plain, "alc");
    for (const std::string& form : {imd, td0}) {
        const Conversion got = convertImage(form, "alc", {"--trace"});
        EXPECT_EQ(got.run.out, original.run.out) << got.command;
        EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
        EXPECT_NE(got.run.err.find("double step: tracks on even physical cylinders"),
                  std::string::npos)
            << got.command << "\n"
            << got.run.err.substr(0, 400);
        const Conversion forced = convertImage(form, "alc", {"--single-step"});
        EXPECT_NE(forced.run.out, original.run.out) << forced.command;
        EXPECT_NE(forced.run.out.find("disk error"), std::string::npos) << forced.command;
        EXPECT_FALSE(forced.file == original.file) << forced.command;
    }

    const std::string report = dir / "run.json";
    const Conversion reported = convertImage(imd, "alc", {"--report", report});
    ASSERT_EQ(reported.run.status, 0) << reported.command;
    const nlohmann::json images = nlohmann::json::parse(readFileBytes(report))["images"];
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["double_step"], true);
    EXPECT_NE(images[0]["double_step_reason"].get<std::string>().find("physical / 2"),
              std::string::npos);

    const Conversion forced = convertImage(plain, "alc", {"--double-step"});
    EXPECT_NE(forced.run.out.find("disk error"), std::string::npos) << forced.command;
}

}  // namespace
