// Whole conversions of scenery disks as flux: the fixture maker's ImageDisk
// file played back by make_flux_image with speed error, drift and jitter,
// written as KryoFlux stream sets and as .scp files, must give the same screen
// and the same scenery file as the ImageDisk original.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/run_process.h"
#include "tests/support/scenery_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tools/scenery_content.h"

namespace {

namespace fs = std::filesystem;

// Runs two built programs, the converter and the flux maker, as child processes and compares what
// the converter prints and writes. A test makes an ImageDisk fixture, converts it for the expected
// outcome, then takes the entries of the form table in turn: play the disk back as flux, convert
// that, compare. The test fixture's scratch folder holds the images, while a conversion writes
// into a scratch folder of its own, so the files of two runs cannot mix. Failure messages carry
// the full command line, so a failing run can be repeated by hand.
const std::string kKsconv = KSCONV_BINARY_DIR "/ksconv";
const std::string kMakeFlux = KSCONV_BINARY_DIR "/tools/make_flux_image";

// What one run leaves to compare. `file` stays empty unless the run left exactly one file in its
// output folder.
struct Outcome {
    ProcessResult run;
    std::vector<uint8_t> file;
    std::string command;
};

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
    // The file's name depends on the catalogue key (SCENERY.A for `a`, SCENERY.TH for `h`), so the
    // file is found by being alone in the folder, not by name.
    if (names.size() == 1) {
        outcome.file = readFileBytes(out / names.front());
    }
    return outcome;
}

// How each flux form is played back: ±3 % speed and drift, jitter as real
// drives show it, and a 360 rpm drive.
struct FluxForm {
    const char* name;
    const char* format;
    std::vector<std::string> shape;
};

// The last form's speed of 1.2 is 360 rpm over the usual 300. The name ends the path of the flux
// output, so it shows in the failure messages.
const FluxForm kForms[] = {
    {"kryoflux-slow", "kryoflux", {"--speed", "0.97", "--drift", "0.03", "--jitter", "100"}},
    {"scp-fast", "scp", {"--speed", "1.03", "--drift", "0.03", "--jitter", "100"}},
    {"kryoflux-360rpm", "kryoflux", {"--speed", "1.2", "--drift", "0.03", "--jitter", "80"}},
};

class FluxConversion : public ::testing::Test {
  protected:
    // `more` follows the form's own options and carries what a single test adds, such as a bad
    // sector. A failed run is reported here with its command; the false result lets the caller
    // stop with ASSERT_TRUE. The existence check holds for a single file and for a folder alike.
    bool makeFlux(const std::string& in, const std::string& out, const FluxForm& form,
                  const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {kMakeFlux, "--in",     in,         "--out",
                                              out,       "--format", form.format};
        arguments.insert(arguments.end(), form.shape.begin(), form.shape.end());
        arguments.insert(arguments.end(), more.begin(), more.end());
        const ProcessResult r = runProcess(arguments);
        EXPECT_EQ(r.status, 0) << "Run this to repeat: " << commandLine(arguments) << "\n" << r.err;
        return r.status == 0 && fs::exists(out);
    }

    // Every flux form of the fixture with `options`, each converted like the
    // ImageDisk original.
    void expectSameAsImageDisk(const std::string& name, const std::vector<std::string>& options,
                               const std::string& keys) {
        // The same assertions serve all the cases, so the trace is what tells them apart when one
        // fails.
        SCOPED_TRACE(name);
        std::string error;
        const std::string imd = dir / (name + ".imd");
        // A failed ASSERT_TRUE returns from this helper and not from the test, so the caller's
        // loop still goes on to its next case.
        ASSERT_TRUE(makeSceneryImage("imd", options, imd, error)) << error;
        const Outcome original = convert(imd, keys);
        // 0, or 1 where the damage leaves blocks of the file zero bytes.
        ASSERT_TRUE(original.run.status == 0 || original.run.status == 1) << original.command;
        for (const FluxForm& form : kForms) {
            const std::string flux = dir / (name + "." + form.name);
            ASSERT_TRUE(makeFlux(imd, flux, form));
            const Outcome got = convert(flux, keys);
            // Damage has to survive the trip through flux as well as good data does: where the
            // original ends with status 1, the flux must too.
            EXPECT_EQ(got.run.status, original.run.status) << got.command << "\n" << got.run.err;
            EXPECT_EQ(got.run.out, original.run.out) << got.command;
            // The comparison is made inside EXPECT_TRUE, so a mismatch prints the command and not
            // the bytes of two files.
            EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
            fs::remove_all(flux);
        }
    }

    ScratchDir dir;
};

TEST_F(FluxConversion, EachCatalogueBlockCount) {
    const struct {
        const char* lastBlock;
        char entry;
    } cases[] = {{"129", 'a'}, {"160", 'h'}, {"176", 'g'}, {"177", 'k'}, {"254", 'l'}};
    for (const auto& c : cases) {
        // The keys are source drive, catalogue entry, destination drive. The row with last block
        // 160 and entry `h` gives the name `last160` and the keys `ahc`; its file has 161 blocks,
        // 0 to 160, so the disk ends exactly where the file does.
        expectSameAsImageDisk(std::string("last") + c.lastBlock, {"--last-block", c.lastBlock},
                              std::string("a") + c.entry + "c");
    }
}

TEST_F(FluxConversion, EachDamageOption) {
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
        // Entry `l` is the one paired with last block 254 above, the longest file of the five. The
        // damaged blocks 7 and 100, and the blocks from 124 on that `ends-early` lacks, therefore
        // all lie inside the file.
        expectSameAsImageDisk(c.name, c.options, "alc");
    }
}

// A sector whose data reads with a CRC error on the first two revolutions
// and well on the third is read good, and the report says from which turn.
TEST_F(FluxConversion, ASectorGoodOnlyOnALaterRevolution) {
    std::string error;
    const std::string imd = dir / "whole.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    const Outcome original = convert(imd, "alc");
    const scenery::Place place = scenery::blockPlace(7);
    // The flux maker takes a sector as cylinder.head.ID. Block 7 is at cylinder 2, head 0, sector
    // 103, which gives `2.0.103`.
    const std::string sector = std::to_string(place.cylinder) + "." + std::to_string(place.head) +
                               "." + std::to_string(place.sectorId);
    for (const FluxForm& form : kForms) {
        const std::string flux = dir / (std::string("worn.") + form.name);
        ASSERT_TRUE(makeFlux(imd, flux, form, {"--bad-sector", sector, "--good-from", "3"}));
        // The path is the same for all the forms, which works because a run may replace an earlier
        // report.
        const std::string report = dir / "report.json";
        const Outcome got = convert(flux, "alc", {"--report", report});
        EXPECT_EQ(got.run.out, original.run.out) << got.command;
        EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
        const std::vector<uint8_t> reportBytes = readFileBytes(report);
        const nlohmann::json run = nlohmann::json::parse(reportBytes.begin(), reportBytes.end());
        // Without this flag a report that lacks the sector would pass, since the check inside the
        // loop would not run.
        bool requested = false;
        for (const auto& request : run["disketteRequests"]) {
            if (request["cylinder"] == place.cylinder && request["head"] == place.head &&
                request["sectorId"] == place.sectorId) {
                requested = true;
                EXPECT_EQ(request["revolution"], 3) << got.command;
            } else if (request["sectorId"] != 1) {
                // One sector alone was worn, so the other requests have to succeed on the first
                // turn. Requests that start at sector 1 are left unchecked.
                EXPECT_EQ(request["revolution"], 1) << got.command;
            }
        }
        EXPECT_TRUE(requested) << got.command;

        // The inspection has to name the same turn for this sector as the report of the run did.
        const ProcessResult inspected = runProcess({kKsconv, "--inspect", "--json", flux});
        const nlohmann::json description = nlohmann::json::parse(inspected.out);
        bool found = false;
        for (const auto& track : description["tracks"]) {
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
        const std::string worn = dir / (std::string("worn-out.") + form.name);
        ASSERT_TRUE(makeFlux(imd, worn, form, {"--bad-sector", sector, "--good-from", "9"}));
        const Outcome failed = convert(worn, "alc");
        EXPECT_NE(failed.run.out.find("disk error"), std::string::npos) << failed.command;
        fs::remove_all(flux);
        fs::remove_all(worn);
    }
}

// A 40-track disk captured in an 80-track drive converts like the plain one.
TEST_F(FluxConversion, DoubleSteppedCaptures) {
    std::string error;
    const std::string imd = dir / "plain.imd";
    ASSERT_TRUE(makeSceneryImage("imd", {}, imd, error)) << error;
    const Outcome original = convert(imd, "alc");
    for (const FluxForm& form : kForms) {
        const std::string flux = dir / (std::string("stepped.") + form.name);
        ASSERT_TRUE(makeFlux(imd, flux, form, {"--double-step"}));
        // The trace goes to standard error, so standard output can still be compared with the
        // original's, and the `double step` line shows that the mapping was used.
        const Outcome got = convert(flux, "alc", {"--trace"});
        EXPECT_EQ(got.run.out, original.run.out) << got.command;
        EXPECT_TRUE(got.file == original.file) << got.command << " wrote a different file";
        EXPECT_NE(got.run.err.find("double step"), std::string::npos) << got.command;
        // With the mapping turned off, head positions count as cylinders and no longer agree with
        // the sector IDs, so the same capture must fail. This shows that the good run above
        // depended on the mapping.
        const Outcome forced = convert(flux, "alc", {"--single-step"});
        EXPECT_NE(forced.run.out.find("disk error"), std::string::npos) << forced.command;
        fs::remove_all(flux);
    }
}

}  // namespace
