// The real flux of the shared reference disk, as the KryoFlux set it came in
// (zipped, unpacked, one file named) and rewritten as .scp by the project's
// writer: ksconv --inspect --json finds exactly the 720 sectors of the raw
// dump, each good and each holding the dump's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "emulated_pc/sha256.h"
#include "image/flux/flux_image.h"
#include "image/flux/kryoflux_stream.h"
#include "image/io/zip_archive.h"
#include "tests/support/ksconv.h"
#include "tests/support/run_process.h"
#include "tests/support/scratch_dir.h"
#include "tools/flux/flux_writer.h"
#include "tools/flux/stream_set.h"

namespace {

namespace fs = std::filesystem;

// Runs ksconv on several packings of one disk and compares its report with a raw sector dump. The
// fixture loads the dump before a test, or skips the test when the reference files are absent;
// expectTheWholeDisk then parses the tool's JSON and hashes the matching slice of the dump for a
// sector. The tests differ in how the input is made: the zip as it is, its streams unpacked into a
// scratch folder, or its tracks passed through readStreamSet and writeScp.
const fs::path kReference = fs::path(KSCONV_SHARED_DIR) / "reference-images";
const std::string kZip = (kReference / "sector_test_360k_kryoflux.zip").string();
const std::string kRaw = (kReference / "sector_test_360k.img").string();

// 40 cylinders of 2 heads and 9 sectors make 720 sectors, and at 512 bytes a sector the dump is
// 368,640 bytes long.
constexpr unsigned kCylinders = 40;
constexpr unsigned kHeads = 2;
constexpr unsigned kSectors = 9;
constexpr std::size_t kSectorBytes = 512;

class FluxReference : public ::testing::Test {
  protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can rely
    // on raw_ holding a dump of full size.
    void SetUp() override {
        if (!fs::exists(kZip) || !fs::exists(kRaw)) {
            GTEST_SKIP() << "no shared reference images at " << kReference;
        }
        raw_ = readFileBytes(kRaw);
        ASSERT_EQ(raw_.size(), kCylinders * kHeads * kSectors * kSectorBytes);
    }

    // Inspects `image` and checks every sector against the raw dump.
    void expectTheWholeDisk(const std::string& image, const std::string& format,
                            const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {kKsconv, "--inspect", "--json", image};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ProcessResult r = runProcess(arguments);
        const std::string repeat = "Run this to repeat: " + commandLine(arguments);
        ASSERT_EQ(r.status, 0) << repeat << "\n" << r.err;
        const nlohmann::json description = nlohmann::json::parse(r.out);
        EXPECT_EQ(description["format"], format) << repeat;
        EXPECT_EQ(description["double_step"], false) << repeat;
        ASSERT_EQ(description["tracks"].size(), kCylinders * kHeads) << repeat;
        std::size_t sectors = 0;
        for (const auto& track : description["tracks"]) {
            const unsigned cylinder = track["cylinder"];
            const unsigned head = track["head"];
            EXPECT_EQ(track["encoding"], "MFM");
            ASSERT_EQ(track["sectors"].size(), kSectors) << repeat << " track " << cylinder;
            for (const auto& sector : track["sectors"]) {
                ++sectors;
                const unsigned id = sector["sector"];
                // The bounds are asserted before `id` goes into the offset: an ID of 0 or 10 would
                // point at a sector of another track, or outside the dump.
                ASSERT_GE(id, 1u);
                ASSERT_LE(id, kSectors);
                EXPECT_EQ(sector["cylinder"], cylinder);
                EXPECT_EQ(sector["head"], head);
                // Size code 2 stands for 128 << 2, or 512 bytes.
                EXPECT_EQ(sector["size_code"], 2);
                EXPECT_EQ(sector["state"], "good") << cylinder << "/" << head << "/" << id;
                EXPECT_GE(sector["revolution"], 1);
                EXPECT_LE(sector["revolution"], 3);
                // The dump runs by cylinder, then head, then sector ID counted from 1. Cylinder 17
                // head 1 sector 1 starts at ((17 * 2 + 1) * 9 + 0) * 512 = 161,280.
                const std::size_t at =
                    ((cylinder * kHeads + head) * kSectors + id - 1) * kSectorBytes;
                EXPECT_EQ(sector["sha256"],
                          sha256Hex(std::span<const uint8_t>(raw_).subspan(at, kSectorBytes)))
                    << repeat << ": " << cylinder << "/" << head << "/" << id;
            }
        }
        EXPECT_EQ(sectors, kCylinders * kHeads * kSectors) << repeat;
    }

    // The zip's stream files, unpacked into `dir`.
    void unpack(const ScratchDir& dir) {
        std::string error;
        FileSource zip;
        ASSERT_TRUE(zip.open(kZip, error)) << error;
        ASSERT_TRUE(readZipEntries(
            zip, [](const std::string&) { return true; }, kMaxStreamFileBytes,
            [&](const std::string& name, std::vector<uint8_t>& bytes, std::string&) {
                // Only the last part of the entry's name is kept, so folders inside the zip are
                // flattened into `dir`. Two entries with one file name would overwrite each other,
                // which the caller's count of 80 files would show.
                writeFileBytes(dir / fs::path(name).filename().string(), bytes);
                return true;
            },
            error))
            << error;
    }

    std::vector<uint8_t> raw_;
};

TEST_F(FluxReference, TheZippedSet) {
    expectTheWholeDisk(kZip, "KryoFlux stream");
}

TEST_F(FluxReference, TheUnpackedSetByFolderAndByOneFile) {
    ScratchDir dir;
    unpack(dir);
    ASSERT_EQ(dir.names().size(), kCylinders * kHeads);
    expectTheWholeDisk(dir.path(), "KryoFlux stream");
    // Naming one stream must still give 80 tracks, so the rest of the set has to be found from
    // that one name.
    expectTheWholeDisk(dir / "track17.1.raw", "KryoFlux stream");
}

TEST_F(FluxReference, RewrittenAsScp) {
    ScratchDir dir;
    std::vector<FluxTrack> tracks;
    std::string error;
    ASSERT_EQ(readStreamSet(kZip, tracks, error), FluxLoad::Loaded) << error;
    ASSERT_EQ(tracks.size(), kCylinders * kHeads);
    const std::string scp = dir / "reference.scp";
    writeFileBytes(scp, writeScp(tracks));
    // From here on only the file matters: ksconv runs as its own process and reads the flux back
    // from disk.
    tracks.clear();
    expectTheWholeDisk(scp, "SuperCard Pro");

    // A damaged copy is refused for its checksum, and read with --ignore-checksum.
    std::vector<uint8_t> damaged = readFileBytes(scp);
    // One flipped bit halfway through changes the contents but not the length, so the refusal
    // cannot come from a file cut short.
    damaged[damaged.size() / 2] ^= 0x01;
    const std::string bad = dir / "damaged.scp";
    writeFileBytes(bad, damaged);
    const ProcessResult refused = runProcess({kKsconv, "--inspect", bad});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(bad + ": damaged SuperCard Pro image: at byte 12: the checksum"),
              std::string::npos)
        << refused.err;
    const ProcessResult ignored = runProcess({kKsconv, "--inspect", "--ignore-checksum", bad});
    // Only success is checked, not the sectors, since the flipped bit may lie in flux that a
    // sector is read from.
    EXPECT_EQ(ignored.status, 0) << ignored.err;
}

}  // namespace
