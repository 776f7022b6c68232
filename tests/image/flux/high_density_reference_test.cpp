// The shared high-density reference disk (1.2 MB, 15 sectors a track at
// 500 kbit/s) in every flux and bitstream form the project's fixture tools
// write from its ImageDisk file: ksconv --inspect --json finds all 2,400
// sectors good, each holding the raw dump's bytes, and the flux forms show
// the rate their intervals have, in JSON and on each track's line of text.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "emulated_pc/sha256.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kReference = fs::path(KSCONV_SHARED_DIR) / "reference-images";
const std::string kImd = (kReference / "sector_test_1200k.imd").string();
const std::string kRaw = (kReference / "sector_test_1200k.img").string();
const std::string kMakeBitstream = KSCONV_TOOLS_DIR "/make_bitstream";
const std::string kMakeFlux = KSCONV_TOOLS_DIR "/make_flux_image";

constexpr unsigned kCylinders = 80;
constexpr unsigned kHeads = 2;
constexpr unsigned kSectors = 15;
constexpr std::size_t kSectorBytes = 512;

// A form: the file written, the tool's words after its input and output
// (none for make_bitstream, which goes by the name), the format ksconv
// names, and whether its tracks go through the clock recovery.
struct Form {
    const char* file;
    std::vector<std::string> words;
    const char* format;
    bool flux;
};

void PrintTo(const Form& form, std::ostream* out) {
    *out << form.file;
}

const Form kForms[] = {
    {"disk.hfe", {}, "HFE", false},
    {"disk.86f", {}, "86F", false},
    {"disk.mfm", {}, "HxC MFM", false},
    {"disk.mfi", {}, "MAME MFI", true},
    {"kryoflux",
     {"--format", "kryoflux", "--speed", "0.97", "--drift", "0.02", "--jitter", "50"},
     "KryoFlux stream",
     true},
    {"disk.scp",
     {"--format", "scp", "--speed", "1.03", "--drift", "0.02", "--jitter", "50"},
     "SuperCard Pro",
     true},
    {"disk-v1.flux", {"--format", "fluxengine-v1", "--speed", "0.97"}, "FluxEngine flux", true},
    {"disk-sqlite-v2.flux",
     {"--format", "fluxengine-sqlite-v2", "--speed", "1.03"},
     "FluxEngine flux",
     true},
    {"disk.a2r", {"--format", "a2r", "--speed", "0.97", "--jitter", "50"}, "Applesauce A2R", true},
};

// Each form is its own case, so that the six run side by side.
class HighDensityReference : public testing::TestWithParam<Form> {};

TEST_P(HighDensityReference, EveryFormTheToolsWrite) {
    if (!fs::exists(kImd) || !fs::exists(kRaw)) {
        GTEST_SKIP() << "no shared reference images at " << kReference;
    }
    const Form& form = GetParam();
    const std::vector<uint8_t> raw = readFileBytes(kRaw);
    ASSERT_EQ(raw.size(), kCylinders * kHeads * kSectors * kSectorBytes);
    ScratchDir dir;
    const std::string out = dir / form.file;
    std::vector<std::string> make = {kMakeBitstream, kImd, out};
    if (!form.words.empty()) {
        make = {kMakeFlux, "--in", kImd, "--out", out};
        make.insert(make.end(), form.words.begin(), form.words.end());
    }
    const ProcessResult made = runProcess(make);
    ASSERT_EQ(made.status, 0) << commandLine(make) << "\n" << made.err;

    const std::vector<std::string> inspect = {kKsconv, "--inspect", "--json", out};
    const std::string repeat = "Run this to repeat: " + commandLine(inspect);
    const ProcessResult r = runProcess(inspect);
    ASSERT_EQ(r.status, 0) << repeat << "\n" << r.err;
    const nlohmann::json description = nlohmann::json::parse(r.out);
    EXPECT_EQ(description["format"], form.format) << repeat;
    ASSERT_EQ(description["tracks"].size(), kCylinders * kHeads) << repeat;
    std::size_t good = 0;
    for (const auto& track : description["tracks"]) {
        const unsigned cylinder = track["cylinder"];
        const unsigned head = track["head"];
        if (form.flux) {
            EXPECT_EQ(track["data_rate_kbps"], 500) << repeat << " " << cylinder << "/" << head;
        } else {
            EXPECT_FALSE(track.contains("data_rate_kbps")) << repeat;
        }
        for (const auto& sector : track["sectors"]) {
            const unsigned id = sector["sector"];
            ASSERT_GE(id, 1u);
            ASSERT_LE(id, kSectors);
            const std::size_t at = ((cylinder * kHeads + head) * kSectors + id - 1) * kSectorBytes;
            const bool same = sector["state"] == "good" && sector["cylinder"] == cylinder &&
                              sector["head"] == head &&
                              sector["sha256"] == sha256Hex(std::span<const uint8_t>(raw).subspan(
                                                      at, kSectorBytes));
            good += same ? 1 : 0;
        }
    }
    EXPECT_EQ(good, std::size_t{kCylinders} * kHeads * kSectors) << repeat;

    if (form.flux) {
        // The text form names the rate on each track's line.
        const ProcessResult text = runProcess({kKsconv, "--inspect", out});
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(
            text.out.find("\ncylinder 79 head 1 MFM 500 kbps: 15 sectors, IDs 1-15 of 512 bytes\n"),
            std::string::npos)
            << text.out;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, HighDensityReference, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
